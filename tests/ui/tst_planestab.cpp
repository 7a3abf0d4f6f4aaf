// The Planes page: what it restores, which rows are enabled, what it stores
// and when.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "shell/ControlIds.h"
#include "pages/PlanesTab.h"

namespace {

// Controls of row n: index edit, "File" button, file path edit.
constexpr int kIndexIds[] = {1206, 1207, 1208, 1209, 1210, 1211, 1212, 1213};
// The three id tables run in parallel: element n - 1 of each belongs to row n. The ids follow no
// fixed step (1192, 1196, 1198), so they have to be listed and cannot be computed from the row.
constexpr int kFileIds[] = {1192, 1196, 1198, 1200, 1203, 1288, 1290, 1292};
constexpr int kPathIds[] = {1191, 1195, 1197, 1199, 1202, 1287, 1289, 1291};

// Rows count from 1 here, as in the page's own PlaneIndex and PlaneFile, so row 8 reads element 7.
// A row of 0 or 9 would read outside the table.
QLineEdit* IndexEdit(PlanesTab& page, int row) { return ControlById<QLineEdit>(&page, kIndexIds[row - 1]); }
QPushButton* FileButton(PlanesTab& page, int row) { return ControlById<QPushButton>(&page, kFileIds[row - 1]); }
QLineEdit* PathEdit(PlanesTab& page, int row) { return ControlById<QLineEdit>(&page, kPathIds[row - 1]); }
QComboBox* CountCombo(PlanesTab& page) { return ControlById<QComboBox>(&page, PlanesTab::kPlaneCountId); }

// Rows 1..n enabled, the rest disabled.
void CheckEnabledRows(PlanesTab& page, int enabledRows)
{
    // A QCOMPARE that fails here returns from this helper, not from the calling test. The failure
    // is recorded, but the caller goes on with its next statement.
    for (int row = 1; row <= PlanesTab::kRowCount; ++row) {
        const bool enabled = row <= enabledRows;
        QCOMPARE(IndexEdit(page, row)->isEnabled(), enabled);
        QCOMPARE(FileButton(page, row)->isEnabled(), enabled);
        QCOMPARE(PathEdit(page, row)->isEnabled(), enabled);
    }
}

// Reads a number back from the settings instead of asking the page, so a test sees what was really
// stored. An empty result means the key was never written, which a stored 0 must not be mistaken
// for.
std::optional<int> StoredInt(const QString& name)
{
    const QString text = AppSettings::ProfileString("Planes", name, "absent");
    if (text == "absent")
        return std::nullopt;
    // Text that is not a number also gives 0 here, so a 0 from this helper does not prove that "0"
    // was stored.
    return text.toInt();
}

}  // namespace

class PlanesTabTest : public QObject {
    Q_OBJECT
private slots:
    void everyControlHasIdAndName();
    void defaultsWithoutSettings();
    void restoresStoredValues();
    void storedCount_data();
    void storedCount();
    void selectingCountEnablesRowsAndStores_data();
    void selectingCountEnablesRowsAndStores();
    void editingIndexStoresIt();
    void fileButtonStoresChoice();
    void typedPathStoredOnlyByStorePlaneFiles();
    void previewFollowsATypedPath();
    void disabledFileButtonsSayWhy();
    void previewShowsThePackedPlaneOrWhyNot();
};

void PlanesTabTest::everyControlHasIdAndName()
{
    // Declared before the page because the page reads its settings while it is built; it is also
    // destroyed after the page.
    TempSettings settings;
    PlanesTab page(TestShell());
    // The pointer is checked first, so a missing control fails the test here and is not
    // dereferenced by the lines below.
    QVERIFY(CountCombo(page) != nullptr);
    QCOMPARE(CountCombo(page)->accessibleName(), QString("Plane count:"));
    for (int row = 1; row <= PlanesTab::kRowCount; ++row) {
        QVERIFY(IndexEdit(page, row) != nullptr);
        QVERIFY(FileButton(page, row) != nullptr);
        QVERIFY(PathEdit(page, row) != nullptr);
        QCOMPARE(FileButton(page, row)->text(), QString("File"));
        QCOMPARE(IndexEdit(page, row)->accessibleName(), QString("Plane %1").arg(row));
        QVERIFY(!PathEdit(page, row)->accessibleName().isEmpty());
    }
    QStringList items;
    for (int i = 0; i < CountCombo(page)->count(); ++i)
        items << CountCombo(page)->itemText(i);
    // Each item's text is one more than its position: "1" sits at 0 and "8" at 7. Page and
    // settings work with the position, which is why the tests keep adding 1.
    QCOMPARE(items, (QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

void PlanesTabTest::defaultsWithoutSettings()
{
    TempSettings settings;
    PlanesTab page(TestShell());
    for (int row = 1; row <= PlanesTab::kRowCount; ++row) {
        QCOMPARE(PathEdit(page, row)->text(), QString());
        // Without a stored index a row's plane index is its own row number.
        QCOMPARE(IndexEdit(page, row)->text(), QString::number(row));
        QCOMPARE(page.PlaneIndex(row), row);
    }
    QCOMPARE(CountCombo(page)->currentIndex(), 0);
    QCOMPARE(page.PlaneCount(), 1);
    CheckEnabledRows(page, 1);
    // Opening the page stores nothing.
    QCOMPARE(settings.Text(), QString());
}

void PlanesTabTest::restoresStoredValues()
{
    TempSettings settings;
    AppSettings::WriteProfileString("Planes", "Plane2", "/images/cyan plane.bmp");
    // Row 8 lies beyond the four enabled rows, yet its path has to be restored: being disabled
    // does not empty a row.
    AppSettings::WriteProfileString("Planes", "Plane8", "/images/k.tif");
    AppSettings::WriteProfileInt("Planes", "PlaneIndex2", 7);
    // A negative index is a valid stored value and comes back as it is; only the text of row 6
    // below, which is no number, falls back to the row number.
    AppSettings::WriteProfileInt("Planes", "PlaneIndex5", -3);
    AppSettings::WriteProfileString("Planes", "PlaneIndex6", "not a number");
    // Count holds the combo box position, so 3 selects the item "4", gives a PlaneCount of 4 and
    // enables rows 1 to 4.
    AppSettings::WriteProfileInt("Planes", "Count", 3);
    PlanesTab page(TestShell());
    QCOMPARE(page.PlaneFile(2), QString("/images/cyan plane.bmp"));
    QCOMPARE(page.PlaneFile(8), QString("/images/k.tif"));
    QCOMPARE(page.PlaneIndex(2), 7);
    QCOMPARE(IndexEdit(page, 2)->text(), QString("7"));
    QCOMPARE(page.PlaneIndex(5), -3);
    QCOMPARE(page.PlaneIndex(6), 6);
    QCOMPARE(page.PlaneCount(), 4);
    CheckEnabledRows(page, 4);
}

void PlanesTabTest::storedCount_data()
{
    // A position past the last item (8, 9) falls back to 0, whereas -1 is kept and leaves the
    // combo box without a selection.
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("position");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("7") << 7 << 7;
    QTest::newRow("8 is out of range") << 8 << 0;
    QTest::newRow("9 is out of range") << 9 << 0;
    QTest::newRow("negative: no selection") << -1 << -1;
}

void PlanesTabTest::storedCount()
{
    QFETCH(int, stored);
    QFETCH(int, position);
    TempSettings settings;
    AppSettings::WriteProfileInt("Planes", "Count", stored);
    PlanesTab page(TestShell());
    QCOMPARE(CountCombo(page)->currentIndex(), position);
    // With position -1 this expects a count of 0, and the check below then expects every row to be
    // disabled.
    QCOMPARE(page.PlaneCount(), position + 1);
    CheckEnabledRows(page, position + 1);
}

void PlanesTabTest::selectingCountEnablesRowsAndStores_data()
{
    QTest::addColumn<int>("position");
    // The row names are the item texts and the values are positions, so "3" is 2. Position 0 is
    // left out because the page already starts there and a combo box reports no change when its
    // index stays the same.
    QTest::newRow("\"3\"") << 2;
    QTest::newRow("\"8\"") << 7;
    QTest::newRow("\"2\"") << 1;
}

void PlanesTabTest::selectingCountEnablesRowsAndStores()
{
    QFETCH(int, position);
    TempSettings settings;
    PlanesTab page(TestShell());
    CountCombo(page)->setCurrentIndex(position);
    CheckEnabledRows(page, position + 1);
    // The store has to happen with the selection itself: no tick and no closing comes between.
    QCOMPARE(StoredInt("Count"), std::optional<int>(position));
    QCOMPARE(page.PlaneCount(), position + 1);

    // Going back to the first item must disable rows again and overwrite the stored value with a
    // real 0, not leave the key as it was.
    CountCombo(page)->setCurrentIndex(0);
    CheckEnabledRows(page, 1);
    QCOMPARE(StoredInt("Count"), std::optional<int>(0));
}

void PlanesTabTest::editingIndexStoresIt()
{
    TempSettings settings;
    // Position 7 enables all eight rows. Row 8 would otherwise be disabled, and a disabled widget
    // ignores the typed keys.
    AppSettings::WriteProfileInt("Planes", "Count", 7);
    PlanesTab page(TestShell());
    QLineEdit* edit = IndexEdit(page, 8);
    // The edit starts with "8"; with its text selected the typed digit replaces it, where
    // otherwise it would be added to it.
    edit->selectAll();
    QTest::keyClicks(edit, "5");
    QCOMPARE(edit->text(), QString("5"));
    QCOMPARE(page.PlaneIndex(8), 5);
    QCOMPARE(StoredInt("PlaneIndex8"), std::optional<int>(5));

    // Only integers are taken: letters are refused, an emptied edit keeps
    // the last value.
    QTest::keyClicks(edit, "x");
    QCOMPARE(edit->text(), QString("5"));
    edit->clear();
    QCOMPARE(page.PlaneIndex(8), 5);
    QCOMPARE(StoredInt("PlaneIndex8"), std::optional<int>(5));
    // The keys arrive one by one, so the edit passes through "-", which is no integer yet, and
    // "-1". Only the final state is compared.
    QTest::keyClicks(edit, "-12");
    QCOMPARE(page.PlaneIndex(8), -12);
    QCOMPARE(StoredInt("PlaneIndex8"), std::optional<int>(-12));
    // The other rows are untouched.
    QCOMPARE(StoredInt("PlaneIndex7"), std::nullopt);
}

void PlanesTabTest::fileButtonStoresChoice()
{
    TempSettings settings;
    ScopedPrompts prompts;
    // Position 2 enables rows 1 to 3, so the button of row 3 can be clicked.
    AppSettings::WriteProfileInt("Planes", "Count", 2);
    PlanesTab page(TestShell());

    prompts->files.push_back("/images/magenta.tif");
    QTest::mouseClick(FileButton(page, 3), Qt::LeftButton);
    // Exactly one prompt was shown, and its extra text is the filter list of the file dialog.
    QCOMPARE(prompts->asked.size(), size_t(1));
    QCOMPARE(prompts->asked[0].kind, std::string("open"));
    QCOMPARE(prompts->asked[0].extra, std::string("Bitmaps (*.bmp);;TIFF files (*.tif)"));
    QCOMPARE(PathEdit(page, 3)->text(), QString("/images/magenta.tif"));
    QCOMPARE(page.PlaneFile(3), QString("/images/magenta.tif"));
    // A path picked through the dialog is stored at once, unlike a typed one, which waits for
    // StorePlaneFiles.
    QCOMPARE(AppSettings::ProfileString("Planes", "Plane3"), QString("/images/magenta.tif"));

    // Cancelled: nothing changes.
    prompts->files.push_back("");
    // An empty answer stands for a cancelled dialog. The earlier path must survive in both the
    // edit and the settings.
    page.ChooseFile(3);
    QCOMPARE(PathEdit(page, 3)->text(), QString("/images/magenta.tif"));
    QCOMPARE(AppSettings::ProfileString("Planes", "Plane3"), QString("/images/magenta.tif"));
}

void PlanesTabTest::typedPathStoredOnlyByStorePlaneFiles()
{
    TempSettings settings;
    PlanesTab page(TestShell());
    QTest::keyClicks(PathEdit(page, 1), "/typed/by hand.bmp");
    // PlaneFile already gives the typed text while the settings still lack the key.
    QCOMPARE(page.PlaneFile(1), QString("/typed/by hand.bmp"));
    QCOMPARE(AppSettings::ProfileString("Planes", "Plane1", "absent"), QString("absent"));
    page.StorePlaneFiles();
    QCOMPARE(AppSettings::ProfileString("Planes", "Plane1", "absent"), QString("/typed/by hand.bmp"));
    // StorePlaneFiles also writes rows that have no file: Plane8 now exists with empty text, so
    // the "absent" default is not returned.
    QCOMPARE(AppSettings::ProfileString("Planes", "Plane8", "absent"), QString());
}

// The preview of the chosen file, made off the window's thread: its size
// in pixels and bytes at the current bits per pixel, remade when those
// change; a file that cannot be packed says why.
void PlanesTabTest::previewShowsThePackedPlaneOrWhyNot()
{
    TempSettings settings;
    ScopedPrompts prompts;
    TestShell().SetCurrentBitsPerPixel(1);
    PlanesTab page(TestShell());
    auto* info = ControlById<QLabel>(&page, PlanesTab::kPreviewInfoId);
    auto* picture = ControlById<QLabel>(&page, PlanesTab::kPreviewId);
    QVERIFY(info != nullptr && picture != nullptr);
    QCOMPARE(ControlById<QComboBox>(&page, PlanesTab::kPreviewRowId)->accessibleName(), QString("Preview plane row:"));
    QCOMPARE(info->text(), QString("Row 1 has no file."));

    prompts->files.push_back(QString(PROBIX_FIXTURES "/halves-64x8-grey8.bmp").toStdString());
    int shown = page.PreviewsShown();
    page.ChooseFile(1);
    QTRY_VERIFY_WITH_TIMEOUT(page.PreviewsShown() > shown, 10000);
    QCOMPARE(info->text(), QString("64 x 8 pixels at 1 bit per pixel, 64 bytes"));
    QVERIFY(!picture->pixmap().isNull());

    // Another bits per pixel remakes it at the next tick.
    shown = page.PreviewsShown();
    TestShell().SetCurrentBitsPerPixel(2);
    page.PollTick();
    QTRY_VERIFY_WITH_TIMEOUT(page.PreviewsShown() > shown, 10000);
    QCOMPARE(info->text(), QString("64 x 8 pixels at 2 bits per pixel, 128 bytes"));
    TestShell().SetCurrentBitsPerPixel(1);

    prompts->files.push_back(QString(PROBIX_FIXTURES "/not-an-image.bmp").toStdString());
    shown = page.PreviewsShown();
    page.ChooseFile(1);
    QTRY_VERIFY_WITH_TIMEOUT(page.PreviewsShown() > shown, 10000);
    QVERIFY2(info->text().startsWith("Cannot be packed at 1 bit per pixel: "), qPrintable(info->text()));
    QVERIFY(picture->pixmap().isNull());
}

// A path typed into a row's field is what prints: the preview follows it
// when it is entered with Enter or when the field loses the focus, and
// stays when the focus only passes through.
void PlanesTabTest::previewFollowsATypedPath()
{
    TempSettings settings;
    AppSettings::WriteProfileInt("Planes", "Count", 1);
    TestShell().SetCurrentBitsPerPixel(1);
    PlanesTab page(TestShell());
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    auto* info = ControlById<QLabel>(&page, PlanesTab::kPreviewInfoId);
    auto* row1 = ControlById<QLineEdit>(&page, 1191);
    auto* row2 = ControlById<QLineEdit>(&page, 1195);

    int shown = page.PreviewsShown();
    row2->setFocus();
    QTest::keyClicks(row2, PROBIX_FIXTURES "/halves-64x8-grey8.bmp");
    QTest::keyClick(row2, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(page.PreviewsShown() > shown, 10000);
    QCOMPARE(page.PreviewRow(), 2);
    QCOMPARE(info->text(), QString("64 x 8 pixels at 1 bit per pixel, 64 bytes"));

    shown = page.PreviewsShown();
    row1->setFocus();
    QTest::keyClicks(row1, PROBIX_FIXTURES "/mono-40x10.bmp");
    row2->setFocus();  // row 1 loses the focus
    QTRY_VERIFY_WITH_TIMEOUT(page.PreviewsShown() > shown, 10000);
    QCOMPARE(page.PreviewRow(), 1);
    QCOMPARE(info->text(), QString("40 x 10 pixels at 1 bit per pixel, 80 bytes"));

    // Passing through a field without a change leaves the preview alone.
    shown = page.PreviewsShown();
    row1->setFocus();
    QCOMPARE(page.PreviewRow(), 1);
    QTest::keyClick(row2, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(page.PreviewRow(), 1);
    QCOMPARE(page.PreviewsShown(), shown);
}

// A File button of a row not in use says why, to the eye and to a screen
// reader, and has its own description back once the row is in use.
void PlanesTabTest::disabledFileButtonsSayWhy()
{
    TempSettings settings;
    PlanesTab page(TestShell());
    QPushButton* file = FileButton(page, 3);
    const QString why("Row 3 is not in use: choose a plane count of 3 or more.");
    QVERIFY(!file->isEnabled());
    QCOMPARE(file->toolTip(), why);
    QCOMPARE(QAccessible::queryAccessibleInterface(file)->text(QAccessible::Description), why);
    ControlById<QComboBox>(&page, PlanesTab::kPlaneCountId)->setCurrentIndex(2);
    QVERIFY(file->isEnabled());
    QCOMPARE(QAccessible::queryAccessibleInterface(file)->text(QAccessible::Description),
             QString("Choose the image file of row 3"));
}

// Creates the QApplication that widgets need before it runs the tests. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(PlanesTabTest)
#include "tst_planestab.moc"
