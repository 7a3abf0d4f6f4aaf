/*
 * Holds the pages in arrays indexed by slot: the page, whether it has been placed, and its tab
 * position, -1 for no tab. ConstructPages, BuildTabs and CreatePages run in that order, because
 * tabs are given to pages that exist and pages are placed by measuring the tab row. After that the
 * timer tick enters through Refresh, which steps the pages and, when the engine's lane count
 * changes, adds the lane-2 page once and rebuilds the tabs. Tab selections end in OnTabSelChange,
 * which compares the position of each placed page with the selected one.
 */
#include "app/ui/ProbixTabCtrl.h"

#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

#include "app/AppSettings.h"
#include "app/ui/ControlIds.h"
#include "app/ui/StatusTab.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "pages/JobTab.h"
#include "pages/MpcTab.h"
#include "pages/ParamsTab.h"
#include "pages/PlanesTab.h"
#include "tools/AdvancedTab.h"
#include "tools/ScratchTab.h"

// The query is given a size constant, not sizeof, so a record that changes size has to stop the
// build here.
static_assert(sizeof(PrinterStatus) == 448, "the tick queries the printer status into a 448-byte record");

const char* CProbixTabCtrl::TabText(Slot slot)
{
    static constexpr const char* kTexts[kPageCount] = {"Job",      "Job Lane 2", "Status",     "Advanced",
                                                       "Planes",   "Scratch",    "Parameters", "MPC-Z"};
    return kTexts[slot];
}

int CProbixTabCtrl::TemplateId(Slot slot)
{
    static constexpr int kTemplates[kPageCount] = {JobTab::kTemplateId,    JobTab::kTemplateId,
                                                   StatusTab::kTemplateId, AdvancedTab::kTemplateId,
                                                   PlanesTab::kTemplateId, ScratchTab::kTemplateId,
                                                   ParamsTab::kTemplateId, MpcTab::kTemplateId};
    return kTemplates[slot];
}

CProbixTabCtrl::CProbixTabCtrl(QWidget* parent) : QWidget(parent), tabBar_(new QTabBar(this))
{
    SetControlId(this, kControlId, tr("Pages"));
    // 0 is a real tab position, so slots without a tab need -1.
    tabIndex_.fill(-1);
    tabBar_->setDrawBase(false);
    tabBar_->setExpanding(false);
    tabBar_->setAccessibleName(tr("Pages"));
    connect(tabBar_, &QTabBar::currentChanged, this, &CProbixTabCtrl::OnTabSelChange);
    // A click on the tab that is already selected shows its page too, which
    // matters when a page without a tab is still visible.
    connect(tabBar_, &QTabBar::tabBarClicked, this, [this](int position) {
        // Qt reports -1 for a click beside the tabs, and -1 would match the slots without a tab.
        if (position >= 0)
            OnTabSelChange(position);
    });
}

// The pages go in slot order: their destructors stop what they run, lane 1
// first.
CProbixTabCtrl::~CProbixTabCtrl()
{
    // Done here because QWidget would delete its children in child-list order, where a late lane-2
    // page does not come second.
    for (QWidget*& page : pages_) {
        delete page;
        page = nullptr;
    }
}

void CProbixTabCtrl::ConstructPages()
{
    auto add = [this](Slot slot, auto* page) {
        page->hide();
        page->setAccessibleName(TabText(slot));
        pages_[slot] = page;
        return page;
    };
    jobLane1_ = add(kLane1Job, new JobTab(0, this));
    status_ = add(kStatus, new StatusTab(this));
    advanced_ = add(kAdvanced, new AdvancedTab(this));
    planes_ = add(kPlanes, new PlanesTab(this));
    if (AppSettings::ProfileInt("ScratchTab", "Show", 1) != 0) {
        scratch_ = add(kScratch, new ScratchTab(this));
        params_ = add(kParams, new ParamsTab(this));
    }
    if (AppSettings::ProfileInt("MpcTab", "Show", 0) != 0)
        mpc_ = add(kMpc, new MpcTab(this));
}

void CProbixTabCtrl::BuildTabs()
{
    // Keep the tab of the page in view selected across the rebuild, without
    // the selection change that would show or hide pages.
    const QSignalBlocker blocker(tabBar_);
    // Remembers the slot, not the position: Status moves from 1 to 2 when the lane-2 tab comes in.
    // It must be found before the tabs and positions are cleared.
    int selectedSlot = -1;
    for (int slot = 0; slot < kPageCount; ++slot) {
        if (tabIndex_[slot] >= 0 && tabIndex_[slot] == tabBar_->currentIndex())
            selectedSlot = slot;
    }
    while (tabBar_->count() > 0)
        tabBar_->removeTab(0);

    tabIndex_.fill(-1);
    int position = 0;
    tabIndex_[kLane1Job] = position++;
    // No lane count (0) is treated as one lane: no tab without a page.
    if (reportedLaneCount_ > 1)
        tabIndex_[kLane2Job] = position++;
    // Lane 2 is left out because its tab goes by the reported count: if that falls back to 1, the
    // page stays but loses its tab.
    for (int slot = kStatus; slot < kPageCount; ++slot) {
        if (pages_[slot] != nullptr)
            tabIndex_[slot] = position++;
    }
    for (int slot = 0; slot < kPageCount; ++slot) {
        if (tabIndex_[slot] >= 0)
            tabBar_->insertTab(tabIndex_[slot], TabText(static_cast<Slot>(slot)));
    }
    // Falls back to the first tab on the first build, or when the selected slot has lost its tab.
    tabBar_->setCurrentIndex(selectedSlot >= 0 && tabIndex_[selectedSlot] >= 0 ? tabIndex_[selectedSlot] : 0);
    LayoutTabBar();
}

void CProbixTabCtrl::CreatePages()
{
    for (int slot = 0; slot < kPageCount; ++slot) {
        if (pages_[slot] != nullptr)
            CreatePage(pages_[slot], TemplateId(static_cast<Slot>(slot)), slot == kLane1Job);
    }
}

void CProbixTabCtrl::CreatePage(QWidget* page, int templateId, bool show)
{
    page->setProperty("templateId", templateId);
    // Until its slot is marked here, a page is passed over by tab selection and resizing.
    for (int slot = 0; slot < kPageCount; ++slot) {
        if (pages_[slot] == page)
            placed_[slot] = true;
    }
    page->setGeometry(PageRect());
    page->raise();
    page->setVisible(show);
}

void CProbixTabCtrl::SelectTab(int position)
{
    if (position < 0 || position >= tabBar_->count())
        return;
    // setCurrentIndex emits nothing for an unchanged index, so the page is then shown by a direct
    // call.
    if (tabBar_->currentIndex() == position)
        OnTabSelChange(position);
    else
        tabBar_->setCurrentIndex(position);
}

void CProbixTabCtrl::OnTabSelChange(int position)
{
    for (int slot = 0; slot < kPageCount; ++slot) {
        if (pages_[slot] != nullptr && placed_[slot])
            pages_[slot]->setVisible(tabIndex_[slot] == position);
    }
}

void CProbixTabCtrl::Refresh(Printer& printer)
{
    int jobType = jobLane1_->PollLane();
    if (jobLane2_ != nullptr)
        jobType = jobLane2_->PollLane();
    if (!printer.connected.load())
        return;

    if (JixQueryStatus(0, STATUS_PRINTER, &printerStatus_, STATUS_PRINTER_SIZE) == RVAL_OK)
        status_->RefreshStatus(printerStatus_);
    status_->GpioTestStep();
    advanced_->PeriodicStep(jobType);
    if (scratch_ != nullptr)
        scratch_->PeriodicStep();

    const PrinterConfig* config = JixGetPrinterConfig();
    if (config == nullptr)
        return;
    const int lanes = config->jobLaneCount;
    if (lanes == reportedLaneCount_)
        return;
    reportedLaneCount_ = lanes;
    // The page must exist before BuildTabs, which gives lane 2 a tab from the count alone. It is
    // made once and reused if the count drops and rises again.
    if (jobLane2_ == nullptr && lanes > 1)
        AddLane2Page();
    BuildTabs();
}

void CProbixTabCtrl::AddLane2Page()
{
    jobLane2_ = new JobTab(1, this);
    jobLane2_->setAccessibleName(TabText(kLane2Job));
    // CreatePage finds the slot by comparing pointers, so the page is stored first.
    pages_[kLane2Job] = jobLane2_;
    CreatePage(jobLane2_, JobTab::kTemplateId, false);
    ShowControl(jobLane1_, JobTab::kHaltLaneId, true);
    ShowControl(jobLane2_, JobTab::kHaltLaneId, true);
    // Sent before Refresh rebuilds the tabs, so a directly connected slot still reads -1 as the
    // lane-2 tab position.
    emit Lane2PageAdded();
}

// Below the tab row: from the left of the first tab to 3 pixels short of the
// right edge, from one pixel under the tabs to 4 pixels short of the bottom.
QRect CProbixTabCtrl::PageRect() const
{
    // tabRect is relative to the tab bar, hence the shift into this control's coordinates. With a
    // first tab at (2, 0), 20 high, in a 400 by 200 control, the result starts at (2, 21) and
    // measures 395 by 176.
    const QRect first = tabBar_->count() > 0 ? tabBar_->tabRect(0).translated(tabBar_->pos()) : tabBar_->geometry();
    const int left = first.left();
    const int tabsBottom = first.top() + first.height();
    return QRect(left, tabsBottom + 1, width() - left - 3, height() - tabsBottom - 4);
}

void CProbixTabCtrl::LayoutTabBar()
{
    tabBar_->setGeometry(2, 0, std::max(0, width() - 4), tabBar_->sizeHint().height());
}

void CProbixTabCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The tab row is laid out first because PageRect measures it.
    LayoutTabBar();
    const QRect area = PageRect();
    for (int slot = 0; slot < kPageCount; ++slot) {
        if (pages_[slot] != nullptr && placed_[slot])
            pages_[slot]->setGeometry(area);
    }
}

void CProbixTabCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // QRect::bottom() is the last row inside the bar, so the frame starts one row below it. The
    // bar's own base line is switched off in the constructor.
    const int top = tabBar_->geometry().bottom() + 1;
    frame.rect = QRect(0, top, width(), height() - top);
    frame.tabBarSize = tabBar_->sizeHint();
    frame.tabBarRect = tabBar_->geometry();
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}
