// The MPC-Z page (template 104, tab "MPC-Z"), shown when section "MpcTab"
// value "Show" is nonzero. Its controls come with its own form.
#pragma once

#include "shell/ProbixPage.h"

class MpcTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 104;

    explicit MpcTab(CShellService& shell, QWidget* parent = nullptr);
};
