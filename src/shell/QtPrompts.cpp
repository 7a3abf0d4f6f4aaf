/*
 * Carries out the Prompts calls with Qt's modal message boxes and file dialogs. Each call converts
 * its strings and enum values to Qt's, runs the dialog over the window Parent() picks, and
 * converts the result back, so callers handle only standard strings and Prompts types. The file
 * and folder calls report a cancelled dialog as an empty string.
 */
#include "shell/QtPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

QMessageBox::Icon ToQt(Prompts::Icon icon)
{
    // The switch has no default label, so a compiler can warn when an enumerator is added without
    // a case; None leaves the switch and gets NoIcon.
    switch (icon) {
    case Prompts::Icon::Information: return QMessageBox::Information;
    case Prompts::Icon::Warning: return QMessageBox::Warning;
    case Prompts::Icon::Error: return QMessageBox::Critical;
    case Prompts::Icon::Question: return QMessageBox::Question;
    case Prompts::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQt(Prompts::Buttons buttons)
{
    switch (buttons) {
    case Prompts::Buttons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case Prompts::Buttons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case Prompts::Buttons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Prompts::Buttons::Ok: break;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton ToQt(Prompts::Answer answer)
{
    switch (answer) {
    case Prompts::Answer::Cancel: return QMessageBox::Cancel;
    case Prompts::Answer::Yes: return QMessageBox::Yes;
    case Prompts::Answer::No: return QMessageBox::No;
    case Prompts::Answer::Ok: break;
    }
    return QMessageBox::Ok;
}

// Closing a box without a button counts as its escape button: Cancel, or No
// for a yes/no box, or OK for a box with OK alone.
Prompts::Answer FromQt(int button, Prompts::Buttons buttons)
{
    switch (button) {
    case QMessageBox::Ok: return Prompts::Answer::Ok;
    case QMessageBox::Yes: return Prompts::Answer::Yes;
    case QMessageBox::No: return Prompts::Answer::No;
    case QMessageBox::Cancel: return Prompts::Answer::Cancel;
    default: break;
    }
    switch (buttons) {
    case Prompts::Buttons::Ok: return Prompts::Answer::Ok;
    case Prompts::Buttons::YesNo: return Prompts::Answer::No;
    default: return Prompts::Answer::Cancel;
    }
}

// fromStdString reads UTF-8 and toStdString writes it, so paths and texts pass through in that
// encoding both ways.
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QtPrompts::QtPrompts(QWidget* parent) : parent_(parent) {}

// Looked up for each dialog: without a parent_ the active window takes its place, and when the
// application has none the dialog opens without a parent.
QWidget* QtPrompts::Parent() const { return parent_ ? parent_.data() : QApplication::activeWindow(); }

Prompts::Answer QtPrompts::Message(const std::string& text, const std::string& caption, Icon icon, Buttons buttons,
                                   Answer defaultAnswer)
{
    QMessageBox box(ToQt(icon), Q(caption), Q(text), ToQt(buttons), Parent());
    box.setDefaultButton(ToQt(defaultAnswer));
    // exec() runs its own event loop, so timers still fire while the caller waits here. The button
    // set goes along because it decides the answer when the box was closed without a button.
    return FromQt(box.exec(), buttons);
}

std::string QtPrompts::OpenFile(const std::string& title, const std::string& filter, const std::string& startPath)
{
    return QFileDialog::getOpenFileName(Parent(), Q(title), Q(startPath), Q(filter)).toStdString();
}

std::string QtPrompts::SaveFile(const std::string& title, const std::string& filter, const std::string& startPath)
{
    // Only picks a name and creates no file; with the default options Qt asks before an existing
    // file is chosen.
    return QFileDialog::getSaveFileName(Parent(), Q(title), Q(startPath), Q(filter)).toStdString();
}

std::string QtPrompts::ChooseFolder(const std::string& title, const std::string& startPath)
{
    return QFileDialog::getExistingDirectory(Parent(), Q(title), Q(startPath)).toStdString();
}

std::string QtPrompts::OpenFileWithFilter(const std::string& title, const std::string& filter,
                                          std::string& selectedFilter, const std::string& startPath)
{
    // Goes in as the preselected filter and comes out as the one the user left selected. It is
    // copied back only with a chosen path, so cancelling leaves the caller's selectedFilter as it
    // was.
    QString chosen = Q(selectedFilter);
    const QString path = QFileDialog::getOpenFileName(Parent(), Q(title), Q(startPath), Q(filter), &chosen);
    if (!path.isEmpty())
        selectedFilter = chosen.toStdString();
    return path.toStdString();
}

// ShowDirsOnly is named again because passing options replaces Qt's default, which is that flag
// alone.
std::string QtPrompts::ChooseExistingFolder(const std::string& title, const std::string& startPath)
{
    // A read-only dialog offers no button that makes a new folder.
    return QFileDialog::getExistingDirectory(Parent(), Q(title), Q(startPath),
                                             QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly)
        .toStdString();
}
