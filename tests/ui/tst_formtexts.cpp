// The texts of every page and dialog as a reader meets them: a label's
// accessible name is its text (after its group's name where labels repeat),
// so a screen reader reads what the eye sees; and a label's text stands
// clear of the field it labels.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "pages/CompactFlashStatusDlg.h"
#include "pages/EepromCtrlDlg.h"
#include "pages/EepromDataDlg.h"
#include "pages/HeadStatusDlg.h"
#include "pages/PccStatusDlg.h"
#include "pages/PrinterStatusDlg.h"
#include "pages/SendFdirDialog.h"
#include "pages/SortDlg.h"
#include "shell/ControlIds.h"
#include "shell/ProbixDlg.h"
#include "shell/ProbixPage.h"
#include "shell/ProbixTabCtrl.h"
#include "tools/DmmDlg.h"
#include "tools/HdCfDlg.h"
#include "tools/ImageRotationDlg.h"
#include "tools/SdDlg.h"

namespace {

// Blank pixels at least between a label's text and its field.
constexpr int kMinGap = 4;

QString Plain(QString text)
{
    text.remove('&');
    return text.simplified();
}

// The widget a label stands for: its buddy, or else the nearest widget on
// its right in the same row.
QWidget* FieldOf(QLabel* label)
{
    if (label->buddy() != nullptr)
        return label->buddy();
    QWidget* parent = label->parentWidget();
    const QRect own = label->geometry();
    QWidget* nearest = nullptr;
    for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QRect g = other->geometry();
        if (other == label || other->isHidden() || qobject_cast<QLabel*>(other) != nullptr)
            continue;
        const int middle = own.center().y();
        if (g.top() > middle || g.bottom() < middle || g.left() < own.left() + own.width() / 2 ||
            g.left() > own.right() + 40)
            continue;
        if (nearest == nullptr || g.left() < nearest->geometry().left())
            nearest = other;
    }
    return nearest;
}

// A control's name as a reader finds it. On Linux a list box's accessible
// name is its current value and its label is given as a relation: the label
// names it.
QString NameOf(QWidget* control)
{
    if (!control->accessibleName().isEmpty())
        return control->accessibleName();
    if (qobject_cast<QComboBox*>(control) != nullptr) {
        for (QLabel* label : control->window()->findChildren<QLabel*>()) {
            if (label->buddy() == control)
                return Plain(label->text());
        }
        return {};
    }
    return QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
}

}  // namespace

class FormTextsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void labelsReadAsTheyShow_data();
    void labelsReadAsTheyShow();
    void controlNamesAreUnique_data() { labelsReadAsTheyShow_data(); }
    void controlNamesAreUnique();

private:
    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedEngine> engine_;
    QTemporaryDir folder_;
};

void FormTextsTest::initTestCase()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    AppSettings::WriteProfileInt("MpcTab", "Show", 1);
    engine_ = std::make_unique<ScopedEngine>();
}

void FormTextsTest::cleanupTestCase()
{
    engine_.reset();
    settings_.reset();
}

void FormTextsTest::labelsReadAsTheyShow_data()
{
    QTest::addColumn<std::function<QWidget*()>>("make");
    using Make = std::function<QWidget*()>;
    QTest::newRow("main window and its pages") << Make([] { return new CProbixDlg(ProbixPages()); });
    QTest::newRow("printer status") << Make([] { return new CPrinterStatusDlg; });
    QTest::newRow("head status") << Make([] { return new CHeadStatusDlg; });
    QTest::newRow("PCC status") << Make([] { return new PccStatusDlg; });
    QTest::newRow("CF status") << Make([] { return new CompactFlashStatusDlg; });
    QTest::newRow("EEPROM control") << Make([] { return new CEepromCtrl_Dlg(1, 1); });
    QTest::newRow("EEPROM data") << Make([] { return new CEepromDataDlg; });
    QTest::newRow("HD compact flash") << Make([] { return new HdCfDlg; });
    QTest::newRow("SD card") << Make([] { return new SdDlg; });
    QTest::newRow("mixed mode") << Make([] { return new DmmDlg(TestShell(), nullptr); });
    QTest::newRow("image rotation") << Make([] { return new ImageRotationDlg(nullptr); });
    QTest::newRow("sort output") << Make([] { return new CSortDlg(0, 1); });
    QTest::newRow("folder print") << Make([this] { return new CSendFdirDialog(folder_.path(), 0, false); });
}

void FormTextsTest::labelsReadAsTheyShow()
{
    QFETCH(std::function<QWidget*()>, make);
    std::unique_ptr<QWidget> window(make());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The pages not in view have their forms laid out too.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->layout() != nullptr)
            widget->layout()->activate();
    }
    QStringList wrong;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        const QString text = Plain(label->text());
        if (text.isEmpty() || label->textFormat() == Qt::RichText)
            continue;
        const QString where = label->objectName() + " \"" + text + "\"";
        const QString name = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        if (!name.endsWith(text))
            wrong << where + " reads as \"" + name + "\"";
        QWidget* field = FieldOf(label);
        if (field == nullptr || label->wordWrap())
            continue;
        const QRect contents = label->contentsRect();
        const int advance = label->fontMetrics().horizontalAdvance(label->text());
        const int textRight = label->alignment() & Qt::AlignRight
                                  ? label->x() + contents.right()
                                  : label->x() + contents.left() + std::min(advance, contents.width());
        if (advance > contents.width())
            wrong << where + QString(" is cut: %1 of %2 pixels shown").arg(contents.width()).arg(advance);
        else if (field->x() - textRight - 1 < kMinGap)
            wrong << where + QString(" touches %1: %2 pixels apart").arg(field->objectName()).arg(field->x() - textRight - 1);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
}

// A control is found by its name within its page (the main window's pages
// are named by their tabs, a second lane's pages included) or its dialog.
void FormTextsTest::controlNamesAreUnique()
{
    QFETCH(std::function<QWidget*()>, make);
    std::unique_ptr<QWidget> window(make());
    QList<QWidget*> scopes{window.get()};
    if (auto* dialog = qobject_cast<CProbixDlg*>(window.get())) {
        dialog->StopMainTimer();
        engine_->SetConnected(true);
        (*engine_)->SetLaneCount(2);
        dialog->OnMainTimer();
        scopes.clear();
        auto* tabs = dialog->findChild<CProbixTabCtrl*>();
        for (int slot = 0; slot < tabs->SlotCount(); ++slot) {
            if (tabs->Page(slot) != nullptr)
                scopes << tabs->Page(slot);
        }
        QVERIFY(scopes.size() > tabs->SlotCount() / 2);
    }
    QStringList repeated;
    for (QWidget* scope : scopes) {
        std::map<QString, QStringList> byName;
        for (QWidget* control : scope->findChildren<QWidget*>()) {
            if (control->window() != window.get() || !control->property(kControlIdProperty).isValid() ||
                qobject_cast<QLabel*>(control) != nullptr || qobject_cast<QGroupBox*>(control) != nullptr)
                continue;
            byName[NameOf(control)] << control->objectName() + "(" + control->metaObject()->className() + ")";
        }
        for (const auto& [name, controls] : byName) {
            if (name.isEmpty() || controls.size() > 1)
                repeated << scope->accessibleName() + ": \"" + name + "\" names " + controls.join(", ");
        }
    }
    engine_->SetConnected(false);
    QVERIFY2(repeated.isEmpty(), qPrintable(repeated.join("\n")));
}

QTEST_MAIN(FormTextsTest)
#include "tst_formtexts.moc"
