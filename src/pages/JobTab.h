// The Job page (template 134): one per print lane.
//
// Connects to the engine, starts and ends jobs, prepares documents from image
// files, folders of images or PDF files and hands them to its lane's print
// thread as requests; runs command scripts there; aborts everything or halts
// its lane. It never sends job commands itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QStringList>

#include "engine/StatusRecords.h"
#include "job/folders/ImagePrefetch.h"
#include "shell/ProbixPage.h"

class QButtonGroup;
class QLineEdit;
class TPrintThread;
class TTestDocument;
namespace Ui {
class JobTab;
}

class JobTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 134;
    static constexpr int kHaltLaneId = 1033;
    static constexpr int kDefaultDocWidth = 3507;
    static constexpr char kImageFilter[] = "Bitmaps (*.bmp);;TIFF files (*.tif);;PDF files(*.pdf)";
    static constexpr char kScriptFilter[] = "Text files (*.txt)";
    static constexpr char kFolderTitle[] = "Please choose a folder of images to print ...";

    // laneIndex: 0 for lane 1, 1 for lane 2.
    JobTab(CShellService& shell, int laneIndex, QWidget* parent = nullptr);
    ~JobTab() override;

    int LaneIndex() const { return laneIndex_; }

    // The main timer's periodic step, every tick whether connected or not.
    // Returns the job type (JT_) of the last Start Job, 0 before any.
    int PollLane();

    // Each tick: polls the lane and tells the shell its job type.
    void PollTick() override;
    // Each connected tick: the folder print's documents printed, from the
    // tick's printer status record, for the progress display.
    void ConnectedTick(const PrinterStatus* status) override;
    // Re-evaluates which controls are enabled; jobEnded ends the page's job.
    void UpdateControls(bool jobEnded) override;
    // With a second lane, each Job page offers Halt Lane.
    void LaneCountChanged(int lanes) override;
    void MainWindowClosing() override;

    // Folder printing of these files (full paths, in order) as "Send Fdir"
    // starts it once the user has chosen them.
    void StartFolderPrinting(const QStringList& files, bool repeat);
    // Ends folder printing and forgets the files still to send (End Job,
    // the main window closing); the progress line stays until what was
    // sent has printed.
    void StopFolderPrinting();

    bool JobActive() const { return jobActive_; }
    bool FolderPrinting() const { return folderPrinting_; }
    const QStringList& FolderFiles() const { return folderFiles_; }
    int SortPcc() const { return sortPcc_; }
    int SortOutput() const { return sortOutput_; }

    // Button handlers (also what a click runs).
    void OnConnect();
    void OnDisconnect();
    void OnStartJob();
    void OnSendFdoc();
    void OnSendPdoc();
    void OnEndJob();
    void OnAbort();
    void OnHaltLane();
    void OnSendScript();
    void OnSendFdir();
    void OnSort();
    // The right click: the sort output dialog.
    void OnSortOutput();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Sets the engine's bits per pixel from the BPP list before a job or a
    // script; returns the value set, 0 when nothing was set.
    uint32_t ApplyBitsPerPixel();
    // The document of the chosen file or of the Planes page's rows; none for
    // a file the engine reads by path (TIFF, or a bitmap with the palette
    // bypassed) or a PDF, or when nothing could be loaded.
    std::unique_ptr<TTestDocument> PrepareDocument();
    // The next folder file while folder printing, otherwise the user's
    // choice; empty when there is none.
    std::string ChooseImageFile();
    std::string NextFolderFile();
    // While folder printing: loads the file after the one just handed over
    // (when this page converts it) while the lane sends.
    void LoadNextFolderFileAhead();
    void RebuildBppList(uint32_t mask, uint32_t currentBpp);
    TPrintThread* LaneThread();
    static int32_t FieldValue(const QLineEdit* edit);
    // The progress display: the folder print (file n of N; documents printed
    // of sent) until all it sent has printed, and this lane's card write.
    QString FolderWork() const;
    void StartFolderProgress();
    void ReportFolderProgress();
    void EndFolderProgress();
    void ReportCardWriteProgress(TPrintThread* thread);
    void EndWork(const QString& work, bool& shown);
    void ReportSoakProgress(TPrintThread* thread);
    // The job this page started was ended by other work on the lane (an
    // end job of a test or a dialog, an engine abort): the page shows it
    // ended.
    void FollowJobEnd(TPrintThread* thread);

    std::unique_ptr<Ui::JobTab> ui_;
    QButtonGroup* resolutionGroup_;
    QButtonGroup* directionGroup_;

    uint32_t bppMask_ = 0;
    uint32_t currentBpp_ = 0;
    bool jobActive_ = false;
    bool fdocPending_ = false;
    bool pdocPending_ = false;
    bool scriptRunning_ = false;
    bool bypassPalette_ = false;
    std::string filePath_;
    bool pathDocument_ = false;
    bool pdfDocument_ = false;
    bool naturalSort_ = false;
    bool folderPrinting_ = false;
    QStringList folderFiles_;
    int folderIndex_ = 0;
    bool folderRepeat_ = false;
    bool folderProgress_ = false;        // the folder print's progress is shown
    uint32_t folderFirstDocumentId_ = 0;  // the lane's next document id when it started
    int64_t folderPrintedBase_ = -1;     // the lane's print count then; -1 until known
    int64_t folderPrinted_ = 0;          // documents of the folder print printed so far
    qint64 folderFileCount_ = 0;         // the files and the file the line shows
    qint64 folderFileShown_ = 0;
    bool folderEndedEarly_ = false;      // End Job ended it before its last file
    bool cardWriteProgress_ = false;
    bool soakProgress_ = false;
    int sortPcc_ = 1;
    int sortOutput_ = 1;
    int jobType_ = 0;
    uint64_t jobEndsAtStart_ = 0;  // the lane's ended jobs when this page started its job
    int laneIndex_;
    ImagePrefetch folderPrefetch_;
};
