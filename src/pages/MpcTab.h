// The MPC-Z page (template 104, tab "MPC-Z"), shown when section "MpcTab"
// value "Show" is nonzero. Its controls come with its own form.
#pragma once

#include <QWidget>

class MpcTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 104;

    explicit MpcTab(QWidget* parent = nullptr);

    void UpdateControls();
};
