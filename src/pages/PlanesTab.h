// The Planes page (template 142, tab "Planes").
//
// Assigns up to eight image files to print planes: each row has a plane
// index, a "File" button and the file's path; the plane count combo box says
// how many rows are in use. Everything is kept in the settings section
// "Planes". The Job page reads the rows in use through the shell service when
// it builds a multi-plane document. A preview shows one row's file as the
// engine will see it: packed at the current bits per pixel on a worker
// thread, drawn back as grey, with its size in pixels and bytes, or why it
// cannot be packed.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "shell/ProbixPage.h"

class QLineEdit;
struct PlanePreview;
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
    static constexpr int kPreviewId = 1430;
    static constexpr int kPreviewInfoId = 1431;
    static constexpr int kPreviewRowId = 1432;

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

    // A new bits per pixel remakes the preview.
    void PollTick() override;
    // Remakes the preview of the chosen row off the window's thread; the
    // one made before, if still running, is given up.
    void RemakePreview();
    // The row the preview shows (1 to 8) and the previews finished so far.
    int PreviewRow() const;
    int PreviewsShown() const { return previewsShown_; }

signals:
    // A preview has been put on the page.
    void PreviewShown();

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
    void FollowTypedPath(int row);
    void ShowPreview(uint64_t generation, const PlanePreview& preview);
    void StopPreviewWorker();

    std::unique_ptr<Ui::PlanesTab> ui_;
    std::array<Row, kRowCount> rows_{};
    std::array<int, kRowCount> planeIndex_{};
    bool showingIndexes_ = false;  // edits being filled from the values

    std::thread previewWorker_;
    std::shared_ptr<std::atomic<bool>> previewCancel_;
    uint64_t previewGeneration_ = 0;  // the latest preview asked for
    int previewBpp_ = 0;               // bits per pixel of the latest preview
    int previewsShown_ = 0;
};
