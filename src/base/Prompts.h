// The questions the program asks its user: message boxes, file and folder
// choosers. Windows use the Qt implementation; tests and headless runs
// install a scripted one. Worker threads never prompt.
#pragma once

#include <memory>
#include <string>

class Prompts {
public:
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Buttons { Ok, YesNo, OkCancel, YesNoCancel };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~Prompts() = default;

    virtual Answer Message(const std::string& text, const std::string& caption, Icon icon = Icon::None,
                           Buttons buttons = Buttons::Ok, Answer defaultAnswer = Answer::Ok) = 0;
    // filter in Qt's form, e.g. "Bitmap files (*.bmp);;All files (*)".
    // Empty result: cancelled.
    virtual std::string OpenFile(const std::string& title, const std::string& filter,
                                 const std::string& startPath = {}) = 0;
    virtual std::string SaveFile(const std::string& title, const std::string& filter,
                                 const std::string& startPath = {}) = 0;
    virtual std::string ChooseFolder(const std::string& title, const std::string& startPath = {}) = 0;

    // OpenFile that starts with `selectedFilter` chosen (one entry of
    // `filter`; empty: the first) and, on OK, leaves there the entry the
    // user chose. Without its own implementation it is OpenFile.
    virtual std::string OpenFileWithFilter(const std::string& title, const std::string& filter,
                                           std::string& selectedFilter, const std::string& startPath = {})
    {
        (void)selectedFilter;
        return OpenFile(title, filter, startPath);
    }
    // ChooseFolder among the folders that exist, offering no way to make a
    // new one. Without its own implementation it is ChooseFolder.
    virtual std::string ChooseExistingFolder(const std::string& title, const std::string& startPath = {})
    {
        return ChooseFolder(title, startPath);
    }
};

// The active prompts; a silent implementation (cancels, answers the default)
// until one is installed.
Prompts& ActivePrompts();
std::shared_ptr<Prompts> InstallPrompts(std::shared_ptr<Prompts> prompts);
