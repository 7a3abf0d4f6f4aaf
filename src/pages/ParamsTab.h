// The Parameters page (template 103, tab "Parameters"), present together
// with the Scratch page. Its controls come with its own form.
#pragma once

#include <QWidget>

class ParamsTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 103;

    explicit ParamsTab(QWidget* parent = nullptr);

    void UpdateControls();
};
