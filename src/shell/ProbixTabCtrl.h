// The main dialog's tab control (control 1173) and its pages.
//
// The control holds one slot per row of the page table, in slot order; a page
// exists from construction (a page that needs a second lane from the first
// time the engine reports more than one job lane) and has a tab when
// BuildTabs gives it a position. Pages are children of the control placed
// below the tab row; selecting a tab shows every page whose position is
// selected and hides the others, so rebuilding the tab row never changes
// which page is visible.
#pragma once

#include <vector>

#include <QWidget>

#include "engine/StatusRecords.h"
#include "shell/PageTable.h"

class CProbixPage;
class CShellService;
class Printer;
class QTabBar;

class CProbixTabCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kControlId = 1173;

    explicit CProbixTabCtrl(QWidget* parent = nullptr);
    ~CProbixTabCtrl() override;

    // Creates the page objects the table and the settings ask for; they stay
    // hidden until CreatePages.
    void ConstructPages(const PageTable& table, CShellService& shell);

    // Gives each existing page its tab position and rebuilds the tab row.
    void BuildTabs();
    // Places every existing page below the tab row; only the first is shown.
    void CreatePages();
    // Places one page below the tab row, shown or hidden.
    void CreatePage(QWidget* page, int templateId, bool show);

    // The tick's page refresh: every page's poll; while connected also the
    // printer status, every page's connected step and the number of job
    // lanes.
    void Refresh(Printer& printer);

    // Every page in slot order, as the main window closes.
    void CloseNotify();

    // Selects a tab as the user does (shows its page).
    void SelectTab(int position);

    int SlotCount() const { return static_cast<int>(rows_.size()); }
    const char* TabText(int slot) const { return rows_.at(slot).tabText; }
    CProbixPage* Page(int slot) const { return slot >= 0 && slot < SlotCount() ? pages_[slot] : nullptr; }
    int TabIndex(int slot) const { return slot >= 0 && slot < SlotCount() ? tabIndex_[slot] : -1; }
    int ReportedLaneCount() const { return reportedLaneCount_; }
    QTabBar* TabBar() const { return tabBar_; }

signals:
    // The engine reported more than one job lane for the first time.
    void Lane2PageAdded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnTabSelChange(int position);
    void AddSecondLanePages();
    void OrderPages();
    CProbixPage* Build(int slot);
    QRect PageRect() const;
    // Where `page` goes: the room below the tabs, or for a page that keeps
    // its form's size the part of it the control has at its smallest.
    QRect PageGeometry(const QWidget* page) const;
    void LayoutTabBar();

    QTabBar* tabBar_;
    CShellService* shell_ = nullptr;
    std::vector<PageRow> rows_;
    std::vector<CProbixPage*> pages_;
    std::vector<bool> placed_;
    std::vector<int> tabIndex_;
    int reportedLaneCount_ = 1;
    PrinterStatus printerStatus_{};  // the tick's one printer status record
};
