// The application object of the windowed program.
//
// Start-up and shut-down happen in one fixed order: the settings file is
// chosen, the thread is named, the log facility starts, the engine is
// installed, the main window runs until it is closed; then the log facility
// stops and only after that is the window destroyed.
#pragma once

#include "run/AppOptions.h"

class CProbix {
public:
    explicit CProbix(AppOptions options);

    // Runs the whole windowed program; returns the process exit code.
    // argv[0] names the program for Qt.
    int InitInstance(char* argv0);

private:
    AppOptions options_;
};
