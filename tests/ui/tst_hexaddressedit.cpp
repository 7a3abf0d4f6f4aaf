// The masked address edit reads what is displayed and stops at the first blank.
#include <QtTest>

#include "UiTestSupport.h"
#include "shell/HexAddressEdit.h"

// Types into the masked address edit and compares the two ways of reading it: Address takes the
// digits up to the first blank, while CompleteAddress gives a value only when all eight are there.
// It also checks the starting address and that SetAddress shows what it was given.
class HexAddressEditTest : public QObject {
    Q_OBJECT
private slots:
    void readsDisplayedDigits_data();
    void readsDisplayedDigits();
    void startsAtFirstHeadAndWritesBack();
};

void HexAddressEditTest::readsDisplayedDigits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("address");   // -1: none
    QTest::addColumn<qint64>("complete");  // -1: none
    QTest::newRow("complete") << "01020304" << qint64(0x01020304) << qint64(0x01020304);
    QTest::newRow("lower case") << "0a0b0c0d" << qint64(0x0A0B0C0D) << qint64(0x0A0B0C0D);
    QTest::newRow("blank HDC stops the reading") << "01  0101" << qint64(1) << qint64(-1);
    QTest::newRow("only the PCC") << "7" << qint64(7) << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1) << qint64(-1);
}

void HexAddressEditTest::readsDisplayedDigits()
{
    QFETCH(QString, typed);
    QFETCH(qint64, address);
    QFETCH(qint64, complete);
    CHexAddressEdit edit;
    // A new edit already shows 01:01:01:01, so it is emptied and the cursor put first, or the
    // typed digits would mix with those.
    edit.clear();
    edit.setCursorPosition(0);
    QTest::keyClicks(&edit, typed);
    const auto read = edit.Address();
    // An address has 32 bits, so in a qint64 the -1 for "none" cannot equal a real one.
    QCOMPARE(read.has_value() ? qint64(*read) : qint64(-1), address);
    const auto whole = edit.CompleteAddress();
    QCOMPARE(whole.has_value() ? qint64(*whole) : qint64(-1), complete);
}

void HexAddressEditTest::startsAtFirstHeadAndWritesBack()
{
    CHexAddressEdit edit;
    QCOMPARE(edit.displayText(), QString("01:01:01:01"));
    QCOMPARE(*edit.Address(), 0x01010101u);
    edit.SetAddress(0x00010117);
    QCOMPARE(edit.displayText(), QString("00:01:01:17"));
    QCOMPARE(*edit.CompleteAddress(), 0x00010117u);
}

QTEST_MAIN(HexAddressEditTest)
#include "tst_hexaddressedit.moc"
