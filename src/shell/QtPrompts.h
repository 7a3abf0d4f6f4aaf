// The questions of the windowed program, asked with Qt's own dialogs.
#pragma once

#include <QPointer>
#include <QWidget>

#include "base/Prompts.h"

class QtPrompts final : public Prompts {
public:
    // `parent`: the window the dialogs belong to; null uses the active window.
    explicit QtPrompts(QWidget* parent = nullptr);

    Answer Message(const std::string& text, const std::string& caption, Icon icon, Buttons buttons,
                   Answer defaultAnswer) override;
    std::string OpenFile(const std::string& title, const std::string& filter, const std::string& startPath) override;
    std::string SaveFile(const std::string& title, const std::string& filter, const std::string& startPath) override;
    std::string ChooseFolder(const std::string& title, const std::string& startPath) override;
    std::string OpenFileWithFilter(const std::string& title, const std::string& filter, std::string& selectedFilter,
                                   const std::string& startPath) override;
    std::string ChooseExistingFolder(const std::string& title, const std::string& startPath) override;

private:
    QWidget* Parent() const;

    QPointer<QWidget> parent_;
};
