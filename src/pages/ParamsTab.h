// The Parameters page (template 103, tab "Parameters"), present together
// with the Scratch page. Its controls come with its own form.
#pragma once

#include "shell/ProbixPage.h"

class ParamsTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 103;

    explicit ParamsTab(CShellService& shell, QWidget* parent = nullptr);
};
