#include "pages/SendFdirDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "shell/ControlIds.h"
#include "job/folders/NaturalOrder.h"

CSendFdirDialog::CSendFdirDialog(const QString& folder, int repeat, bool naturalSort, QWidget* parent)
    : QDialog(parent), folder_(folder), repeat_(repeat), naturalSort_(naturalSort)
{
    setProperty("templateId", kTemplateId);
    setObjectName("CSendFdirDialog");
    auto* layout = new QVBoxLayout(this);
    auto* choices = new QHBoxLayout;
    once_ = new QRadioButton(tr("Once"), this);
    repeatedly_ = new QRadioButton(tr("Repeatedly"), this);
    natural_ = new QCheckBox(tr("\"Natural\" name sort"), this);
    SetControlId(once_, kOnceId);
    SetControlId(repeatedly_, kRepeatedlyId);
    SetControlId(natural_, kNaturalSortId);
    choices->addWidget(once_);
    choices->addWidget(repeatedly_);
    choices->addWidget(natural_);
    layout->addLayout(choices);

    auto* group = new QGroupBox(tr("Files will be printed in the following order:"), this);
    auto* groupLayout = new QVBoxLayout(group);
    list_ = new QListWidget(group);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    SetControlId(list_, kFileListId, group->title());
    groupLayout->addWidget(list_);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton(tr("OK"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    SetControlId(ok_, 1);
    SetControlId(cancel, 2);
    ok_->setDefault(true);
    ok_->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // On opening: the list, the folder as caption, the saved choices.
    FillList();
    setWindowTitle(folder_);
    // A repeat value other than 0 or 1 checks neither button and stays in repeat_ until the user
    // picks one.
    once_->setChecked(repeat_ == 0);
    repeatedly_->setChecked(repeat_ == 1);
    natural_->setChecked(naturalSort_);

    // Connected after the saved choices are set, so that setting them does not fill the list a
    // second time. Switching makes both radio buttons emit toggled; the isChecked test lets only
    // the newly chosen one write repeat_.
    connect(once_, &QRadioButton::toggled, this, [this] {
        if (once_->isChecked())
            repeat_ = 0;
    });
    connect(repeatedly_, &QRadioButton::toggled, this, [this] {
        if (repeatedly_->isChecked())
            repeat_ = 1;
    });
    connect(natural_, &QCheckBox::toggled, this, [this] {
        naturalSort_ = natural_->isChecked();
        // Reads the folder again instead of re-sorting the old names, so files added or removed
        // meanwhile are picked up too.
        FillList();
    });
}

bool CSendFdirDialog::IsImageName(const QString& name)
{
    return name.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".tif"), Qt::CaseInsensitive);
}

void CSendFdirDialog::FillList()
{
    list_->clear();
    fileNames_.clear();
    const QDir dir(folder_);
    // Unsorted because SortFileNames decides the order below; subfolders come back as well and are
    // dropped by the isDir test.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                    QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir() && IsImageName(entry.fileName()))
            fileNames_ << entry.fileName();
    }
    if (fileNames_.isEmpty()) {
        // The notice goes into the widget only, so FileNames() stays empty.
        list_->addItem(tr(kNoFiles));
        ok_->setEnabled(false);
        return;
    }
    SortFileNames(fileNames_, naturalSort_);
    ok_->setEnabled(true);
    list_->addItems(fileNames_);
}
