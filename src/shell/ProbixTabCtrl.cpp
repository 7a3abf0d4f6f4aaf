#include "shell/ProbixTabCtrl.h"

#include <algorithm>

#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

#include "base/AppSettings.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "shell/ControlIds.h"
#include "shell/ProbixPage.h"
#include "shell/ShellService.h"

static_assert(sizeof(PrinterStatus) == 448, "the tick queries the printer status into a 448-byte record");

CProbixTabCtrl::CProbixTabCtrl(QWidget* parent) : QWidget(parent), tabBar_(new QTabBar(this))
{
    SetControlId(this, kControlId, tr("Pages"));
    tabBar_->setDrawBase(false);
    tabBar_->setExpanding(false);
    tabBar_->setAccessibleName(tr("Pages"));
    connect(tabBar_, &QTabBar::currentChanged, this, &CProbixTabCtrl::OnTabSelChange);
    // A click on the tab that is already selected shows its page too, which
    // matters when a page without a tab is still visible.
    connect(tabBar_, &QTabBar::tabBarClicked, this, [this](int position) {
        if (position >= 0)
            OnTabSelChange(position);
    });
}

// The pages go in slot order: their destructors stop what they run, lane 1
// first.
CProbixTabCtrl::~CProbixTabCtrl()
{
    // The pages are also Qt children of this widget. Each one leaves its parent as it is deleted,
    // so the base destructor does not delete it a second time.
    for (CProbixPage*& page : pages_) {
        delete page;
        page = nullptr;
    }
}

void CProbixTabCtrl::ConstructPages(const PageTable& table, CShellService& shell)
{
    shell_ = &shell;
    rows_ = table;
    // From here on the index into rows_ is the slot number, so the table's slot values need an
    // order but may have gaps: 2, 5, 9 become 0, 1, 2.
    std::sort(rows_.begin(), rows_.end(), [](const PageRow& a, const PageRow& b) { return a.slot < b.slot; });
    pages_.assign(rows_.size(), nullptr);
    placed_.assign(rows_.size(), false);
    tabIndex_.assign(rows_.size(), -1);
    for (int slot = 0; slot < SlotCount(); ++slot) {
        const PageRow& row = rows_[slot];
        if (row.needsSecondLane)
            continue;
        if (row.showSection != nullptr && AppSettings::ProfileInt(row.showSection, "Show", row.showDefault) == 0)
            continue;
        Build(slot)->hide();
    }
    OrderPages();
}

CProbixPage* CProbixTabCtrl::Build(int slot)
{
    CProbixPage* page = rows_[slot].create(*shell_, this);
    page->setAccessibleName(rows_[slot].tabText);
    pages_[slot] = page;
    return page;
}

// The shell service walks the pages in slot order.
void CProbixTabCtrl::OrderPages()
{
    if (shell_ != nullptr)
        shell_->SetPageOrder(pages_);
}

void CProbixTabCtrl::BuildTabs()
{
    // Keep the tab of the page in view selected across the rebuild, without
    // the selection change that would show or hide pages.
    const QSignalBlocker blocker(tabBar_);
    // The slot is remembered instead of the position, because a page added before it moves its
    // tab: position 1 may become 2. The test for >= 0 keeps a slot without a tab from matching an
    // empty bar, whose current index is also -1.
    int selectedSlot = -1;
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (tabIndex_[slot] >= 0 && tabIndex_[slot] == tabBar_->currentIndex())
            selectedSlot = slot;
    }
    while (tabBar_->count() > 0)
        tabBar_->removeTab(0);

    std::fill(tabIndex_.begin(), tabIndex_.end(), -1);
    int position = 0;
    // A second-lane page stays alive when the count falls back to one; it only loses its tab here.
    for (int slot = 0; slot < SlotCount(); ++slot) {
        // No lane count (0) is treated as one lane: no tab without a page.
        if (rows_[slot].needsSecondLane && reportedLaneCount_ <= 1)
            continue;
        if (pages_[slot] != nullptr)
            tabIndex_[slot] = position++;
    }
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (tabIndex_[slot] >= 0)
            tabBar_->insertTab(tabIndex_[slot], TabText(slot));
    }
    // On the first build nothing was selected, so position 0 is taken, which is the first page,
    // the one CreatePages shows.
    tabBar_->setCurrentIndex(selectedSlot >= 0 && tabIndex_[selectedSlot] >= 0 ? tabIndex_[selectedSlot] : 0);
    LayoutTabBar();
}

void CProbixTabCtrl::CreatePages()
{
    bool first = true;
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (pages_[slot] != nullptr) {
            CreatePage(pages_[slot], rows_[slot].templateId, first);
            first = false;
        }
    }
}

void CProbixTabCtrl::CreatePage(QWidget* page, int templateId, bool show)
{
    page->setProperty("templateId", templateId);
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (pages_[slot] == page)
            placed_[slot] = true;
    }
    page->setGeometry(PageGeometry(page));
    page->raise();
    page->setVisible(show);
}

void CProbixTabCtrl::SelectTab(int position)
{
    // QTabBar sends no change signal when the current index is set again, so that case calls the
    // handler directly.
    if (position < 0 || position >= tabBar_->count())
        return;
    if (tabBar_->currentIndex() == position)
        OnTabSelChange(position);
    else
        tabBar_->setCurrentIndex(position);
}

void CProbixTabCtrl::OnTabSelChange(int position)
{
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (pages_[slot] != nullptr && placed_[slot])
            pages_[slot]->setVisible(tabIndex_[slot] == position);
    }
}

void CProbixTabCtrl::Refresh(Printer& printer)
{
    // Polling comes before the connection test because the pages need it while disconnected too.
    for (CProbixPage* page : pages_) {
        if (page != nullptr)
            page->PollTick();
    }
    if (!printer.connected.load())
        return;

    // One query serves all pages. When it fails they get null, not the record left from an earlier
    // tick.
    const bool statusRead = JixQueryStatus(0, STATUS_PRINTER, &printerStatus_, STATUS_PRINTER_SIZE) == RVAL_OK;
    for (CProbixPage* page : pages_) {
        if (page != nullptr)
            page->ConnectedTick(statusRead ? &printerStatus_ : nullptr);
    }

    const PrinterConfig* config = JixGetPrinterConfig();
    if (config == nullptr)
        return;
    const int lanes = config->jobLaneCount;
    if (lanes == reportedLaneCount_)
        return;
    // Stored first, since AddSecondLanePages passes the count on and BuildTabs tests it. Starting
    // from 1, a report of 2 builds the missing pages and the tabs, further reports of 2 return
    // above, and a later 1 only rebuilds the tab row.
    reportedLaneCount_ = lanes;
    if (lanes > 1)
        AddSecondLanePages();
    BuildTabs();
}

void CProbixTabCtrl::CloseNotify()
{
    for (CProbixPage* page : pages_) {
        if (page != nullptr)
            page->MainWindowClosing();
    }
}

// Builds only what is still missing, so a count going 2, 1, 2 adds nothing the second time and
// sends neither LaneCountChanged nor the signal. New pages are placed hidden to leave the page in
// view alone.
void CProbixTabCtrl::AddSecondLanePages()
{
    bool added = false;
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (!rows_[slot].needsSecondLane || pages_[slot] != nullptr)
            continue;
        CreatePage(Build(slot), rows_[slot].templateId, false);
        added = true;
    }
    if (!added)
        return;
    OrderPages();
    for (CProbixPage* page : pages_) {
        if (page != nullptr)
            page->LaneCountChanged(reportedLaneCount_);
    }
    emit Lane2PageAdded();
}

// Below the tab row: from the left of the first tab to 3 pixels short of the
// right edge, from one pixel under the tabs to 4 pixels short of the bottom.
QRect CProbixTabCtrl::PageRect() const
{
    // tabRect is in the bar's own coordinates, and pos() shifts it into this widget's. With a 400
    // by 200 control and a first tab at 2, 0 that is 20 high, the page gets left 2, top 21, width
    // 395 and height 176.
    const QRect first = tabBar_->count() > 0 ? tabBar_->tabRect(0).translated(tabBar_->pos()) : tabBar_->geometry();
    const int left = first.left();
    const int tabsBottom = first.top() + first.height();
    return QRect(left, tabsBottom + 1, width() - left - 3, height() - tabsBottom - 4);
}

QRect CProbixTabCtrl::PageGeometry(const QWidget* page) const
{
    const QRect area = PageRect();
    const auto* probixPage = qobject_cast<const CProbixPage*>(page);
    if ((probixPage != nullptr && probixPage->TakesRoom()) || minimumWidth() <= 0 || minimumHeight() <= 0)
        return area;
    // The page area at the control's smallest: the room the forms were laid
    // out for.
    const QSize form(area.width() - (width() - minimumWidth()), area.height() - (height() - minimumHeight()));
    return QRect(area.topLeft(), form.boundedTo(area.size()).expandedTo(QSize(0, 0)));
}

void CProbixTabCtrl::LayoutTabBar()
{
    tabBar_->setGeometry(2, 0, std::max(0, width() - 4), tabBar_->sizeHint().height());
}

void CProbixTabCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutTabBar();
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (pages_[slot] != nullptr && placed_[slot])
            pages_[slot]->setGeometry(PageGeometry(pages_[slot]));
    }
}

void CProbixTabCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // QRect::bottom() is the last row inside the rectangle, so the frame starts one below it.
    const int top = tabBar_->geometry().bottom() + 1;
    frame.rect = QRect(0, top, width(), height() - top);
    frame.tabBarSize = tabBar_->sizeHint();
    frame.tabBarRect = tabBar_->geometry();
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}
