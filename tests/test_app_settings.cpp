// The settings store: plain values and sections in one INI file, the file
// chosen by the command line, and values that are absent or unreadable.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/AppSettings.h"

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        AppSettings::UseFile(Path());
    }
    void TearDown() override { AppSettings::UseFile(dir_.filePath("unused.ini")); }

    QString Path() const { return dir_.filePath("Probix.ini"); }
    QString Text() const
    {
        QFile file(Path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void WriteText(const char* text) const
    {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir dir_;
};

TEST_F(AppSettingsTest, UsesTheChosenFile)
{
    EXPECT_EQ(AppSettings::FilePath(), Path());
    AppSettings::UseFile({});
    EXPECT_TRUE(AppSettings::FilePath().endsWith("Halvex/Corvane/Probix.ini"))
        << AppSettings::FilePath().toStdString();
    AppSettings::UseFile(Path());
}

TEST_F(AppSettingsTest, PlainValuesAtTopAndSectionsAsGroups)
{
    EXPECT_TRUE(AppSettings::WriteDword("MainWindowXPos", 120));
    EXPECT_TRUE(WriteRegistryDword("MainWindowYPos", -40));
    EXPECT_TRUE(AppSettings::WriteProfileInt("ScratchTab", "Show", 0));
    EXPECT_TRUE(AppSettings::WriteProfileString("Planes", "Plane1", "/images/a, b.bmp"));

    EXPECT_EQ(AppSettings::ReadDword("MainWindowXPos"), 120);
    EXPECT_EQ(AppSettings::ReadDword("MainWindowYPos"), -40);
    EXPECT_EQ(AppSettings::ProfileInt("ScratchTab", "Show", 1), 0);
    EXPECT_EQ(AppSettings::ProfileString("Planes", "Plane1"), "/images/a, b.bmp");

    const QString text = Text();
    EXPECT_TRUE(text.contains("MainWindowXPos=120")) << text.toStdString();
    EXPECT_TRUE(text.contains("[ScratchTab]\nShow=0")) << text.toStdString();
    EXPECT_TRUE(text.contains("[Planes]")) << text.toStdString();
}

TEST_F(AppSettingsTest, AbsentOrUnreadableValues)
{
    WriteText("[General]\nMainWindowXPos=left\nMainWindowYPos=99999999999\nval_DocWidth= 3507 \n"
              "[MpcTab]\nShow=yes\n[Planes]\nPlane3=a, b\n");
    EXPECT_EQ(AppSettings::ReadDword("Missing"), std::nullopt);
    EXPECT_EQ(AppSettings::ReadDword("MainWindowXPos"), std::nullopt);
    EXPECT_EQ(AppSettings::ReadDword("MainWindowYPos"), std::nullopt);
    EXPECT_EQ(AppSettings::ReadDword("val_DocWidth"), 3507);
    EXPECT_EQ(AppSettings::ProfileInt("MpcTab", "Show", 0), 0);
    EXPECT_EQ(AppSettings::ProfileInt("ScratchTab", "Show", 1), 1);
    EXPECT_EQ(AppSettings::ProfileString("Planes", "Plane1", "none"), "none");
    // An unquoted comma written by hand still reads as the text.
    EXPECT_EQ(AppSettings::ProfileString("Planes", "Plane3"), "a, b");
}

TEST_F(AppSettingsTest, FullDwordRangeRoundTrips)
{
    for (int32_t value : {INT32_MIN, -1, 0, 1, INT32_MAX}) {
        ASSERT_TRUE(AppSettings::WriteDword("val_Test", value));
        EXPECT_EQ(AppSettings::ReadDword("val_Test"), value);
    }
    // A value stored unsigned (as a 4-byte value may be) reads back signed.
    // (A different file size makes the change visible to the settings cache
    // even within the same file time stamp.)
    WriteText("[General]\nval_Test=4294967295\nval_Other=1\n");
    EXPECT_EQ(AppSettings::ReadDword("val_Test"), -1);
}

TEST_F(AppSettingsTest, FailedWriteIsReported)
{
    // A folder where the file should be: nothing can be written there.
    AppSettings::UseFile(dir_.path());
    EXPECT_FALSE(AppSettings::WriteDword("MainWindowXPos", 1));
    EXPECT_FALSE(AppSettings::WriteProfileString("Planes", "Plane1", "x"));
    EXPECT_EQ(AppSettings::ReadDword("MainWindowXPos"), std::nullopt);
}

}  // namespace
