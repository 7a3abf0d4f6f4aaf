// The main dialog's tab control (control 1173) and its pages.
//
// The control holds one slot per page, in a fixed order; a page exists from
// construction (the lane-2 Job page from the first time the engine reports
// more than one job lane) and has a tab when BuildTabs gives it a position.
// Pages are children of the control placed below the tab row; selecting a
// tab shows every page whose position is selected and hides the others, so
// rebuilding the tab row never changes which page is visible.
#pragma once

#include <array>

#include <QWidget>

#include "engine/StatusRecords.h"

class AdvancedTab;
class JobTab;
class MpcTab;
class ParamsTab;
class PlanesTab;
class Printer;
class QTabBar;
class ScratchTab;
class StatusTab;

class CProbixTabCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kControlId = 1173;

    // Page slots, in the order of their tabs and of their deletion.
    enum Slot { kLane1Job, kLane2Job, kStatus, kAdvanced, kPlanes, kScratch, kParams, kMpc, kPageCount };
    static const char* TabText(Slot slot);
    static int TemplateId(Slot slot);

    explicit CProbixTabCtrl(QWidget* parent = nullptr);
    ~CProbixTabCtrl() override;

    // Creates the page objects: the lane-1 Job, Status, Advanced and Planes
    // pages always; Scratch and Parameters when section "ScratchTab" value
    // "Show" is nonzero (default 1); MPC-Z when section "MpcTab" value "Show"
    // is nonzero (default 0). They stay hidden until CreatePages.
    void ConstructPages();

    // Gives each existing page its tab position and rebuilds the tab row.
    void BuildTabs();
    // Places every existing page below the tab row; only the lane-1 Job page
    // is shown.
    void CreatePages();
    // Places one page below the tab row, shown or hidden.
    void CreatePage(QWidget* page, int templateId, bool show);

    // The tick's page refresh: the Job pages' periodic steps always; while
    // connected also the printer status, the other pages' periodic steps and
    // the number of job lanes.
    void Refresh(Printer& printer);

    // Selects a tab as the user does (shows its page).
    void SelectTab(int position);

    QWidget* Page(Slot slot) const { return pages_[slot]; }
    int TabIndex(Slot slot) const { return tabIndex_[slot]; }
    int ReportedLaneCount() const { return reportedLaneCount_; }
    QTabBar* TabBar() const { return tabBar_; }

    JobTab* Job(int laneIndex) const { return laneIndex == 0 ? jobLane1_ : jobLane2_; }
    StatusTab* Status() const { return status_; }
    AdvancedTab* Advanced() const { return advanced_; }
    PlanesTab* Planes() const { return planes_; }
    ScratchTab* Scratch() const { return scratch_; }
    ParamsTab* Params() const { return params_; }
    MpcTab* Mpc() const { return mpc_; }

signals:
    // The engine reported more than one job lane for the first time.
    void Lane2PageAdded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnTabSelChange(int position);
    void AddLane2Page();
    QRect PageRect() const;
    void LayoutTabBar();

    QTabBar* tabBar_;
    JobTab* jobLane1_ = nullptr;
    JobTab* jobLane2_ = nullptr;
    StatusTab* status_ = nullptr;
    AdvancedTab* advanced_ = nullptr;
    PlanesTab* planes_ = nullptr;
    ScratchTab* scratch_ = nullptr;
    ParamsTab* params_ = nullptr;
    MpcTab* mpc_ = nullptr;
    std::array<QWidget*, kPageCount> pages_{};
    std::array<bool, kPageCount> placed_{};
    std::array<int, kPageCount> tabIndex_;
    int reportedLaneCount_ = 1;
    PrinterStatus printerStatus_{};  // the tick's one printer status record
};
