// The folder print dialog (template 147): lists the image files of a folder
// in the order they will be printed and asks whether to print them once or
// over and over, in plain or natural name order.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QListWidget;
class QPushButton;
class QRadioButton;

class CSendFdirDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 147;
    static constexpr int kOnceId = 1242;
    static constexpr int kRepeatedlyId = 1002;
    static constexpr int kNaturalSortId = 1300;
    static constexpr int kFileListId = 1237;
    static constexpr char kNoFiles[] = "No image files found in folder!!";

    // repeat: 0 once, 1 repeatedly.
    CSendFdirDialog(const QString& folder, int repeat, bool naturalSort, QWidget* parent = nullptr);

    int Repeat() const { return repeat_; }
    bool NaturalSort() const { return naturalSort_; }
    // The file names (without the folder) in print order.
    const QStringList& FileNames() const { return fileNames_; }

    // Whether a file name is one the folder print takes: it ends in ".bmp"
    // or ".tif", in any case ("page1.Bmp" is a bitmap, "notes.bmp.txt" is
    // not, and would only end in "Can't read image").
    static bool IsImageName(const QString& name);

private:
    void FillList();

    QString folder_;
    QStringList fileNames_;
    int repeat_;
    bool naturalSort_;
    QRadioButton* once_;
    QRadioButton* repeatedly_;
    QCheckBox* natural_;
    QListWidget* list_;
    QPushButton* ok_;
};
