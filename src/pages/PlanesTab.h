// The Planes page (template 142, tab "Planes").
//
// Assigns up to eight image files to print planes: each row has a plane
// index, a "File" button and the file's path; the plane count combo box says
// how many rows are in use. Everything is kept in the settings section
// "Planes". The Job page reads the rows in use through the shell service when
// it builds a multi-plane document.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "shell/ProbixPage.h"

class QLineEdit;
class QPushButton;
namespace Ui {
class PlanesTab;
}

class PlanesTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 142;
    static constexpr int kRowCount = 8;
    static constexpr int kPlaneCountId = 1204;

    explicit PlanesTab(CShellService& shell, QWidget* parent = nullptr);
    ~PlanesTab() override;

    // Selected position of the plane count combo + 1; 0 with no selection.
    int PlaneCount() const;
    // Row 1 to 8: the text of the row's file path edit.
    QString PlaneFile(int row) const;
    // Row 1 to 8: the row's plane index.
    int PlaneIndex(int row) const;

    // The rows in use, as the shell service hands them out.
    std::vector<PlaneRow> Rows() const;

    // Writes the text of all eight file path edits to "Plane1".."Plane8".
    void StorePlaneFiles() const;
    // Also when not connected, the files survive the run.
    void MainWindowClosing() override;

    // The row's "File" button: asks for a file and keeps the choice.
    void ChooseFile(int row);

private:
    struct Row {
        QLineEdit* index;
        QPushButton* file;
        QLineEdit* path;
    };

    void EnableRows();
    void ShowIndexes();
    void TakeIndex(int row);
    void OnCountChanged(int position);

    std::unique_ptr<Ui::PlanesTab> ui_;
    std::array<Row, kRowCount> rows_{};
    std::array<int, kRowCount> planeIndex_{};
    bool showingIndexes_ = false;  // edits being filled from the values
};
