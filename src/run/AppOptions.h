// The program's command line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct AppOptions {
    std::string engine = "sim";   // "sim", the path of an engine library, or ssh://[user@]host[:port]/path|sim
    // Where the engine runs (docs/engine-library.md): a library in an engine
    // host process of its own unless --engine-in-process; the simulated
    // engine in the program unless --engine-host.
    bool engineHost = false;      // --engine-host
    bool engineInProcess = false; // --engine-in-process
    bool serveEngine = false;     // --serve-engine: be an engine host on standard input and output
    // The program a host on this machine runs (no option: tests name the
    // program's binary; empty: this program).
    std::string hostProgram;
    std::string simConfig;        // JSON file describing the simulated system
    std::string settingsFile;     // INI file in place of the user's settings
    std::string traceFile;        // record engine calls, one JSON object per line
    bool traceAll = false;        // record the polling operations too
    std::string screenshot;       // save the main window as PNG and exit
    std::string screenshotTab;    // tab to show before the screenshot
    std::string screenshotDialog; // Advanced page dialog to show and save instead of the window
    bool screenshotJobDemo = false;  // run a FIFO job on the Job page before the screenshot
    std::string script;           // run this command script headless
    int lane = 1;                 // lane of the headless script run
    int bpp = 1;                  // bits per pixel of the headless script run
    int waitLimit = 600;          // seconds a headless run waits for the engine to print what it sent
    // How long a headless run waits on an engine that makes no progress (no
    // option: tests shorten it).
    std::chrono::milliseconds stallLimit{10000};
    bool headless = false;        // run without a window even with a display
    // Monitor file of a headless run: one CSV row of samples per tick.
    std::string monitorFile;
    // The job demo prints this folder with folder printing (the progress display).
    std::string screenshotFolderDemo;

    // Station automation (docs/run-summary.md, docs/recording-format.md).
    std::string summaryFile;      // write the run's summary as JSON when a headless run ends
    std::string junitFile;        // write the run as a JUnit XML test report when a headless run ends
    std::string recordFile;       // record every engine call to replay the session later
    std::string replayFile;       // replay a recording against the engine, without a window
    double replaySpeed = 1.0;     // pace of the replay: 1 as recorded, 2 twice as fast, 0 as fast as it goes
    bool replayStrict = false;    // differences in record contents that move with time fail the replay too

    // Nozzle checks (docs/nozzle-check.md).
    std::string layoutFile;       // the print bar's layout, in place of the engine's default
    std::string analyseNozzles;   // read this scan (or "sane:DEVICE") of a nozzle check, without a window
    int analysePlane = 0;         // the plane the scan is of; 0: as its plane code says
    std::string analyseJson;      // write the analysis as JSON

    bool showHelp = false;
    bool showVersion = false;
};

// Process exit codes.
enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_RUN_FAILED = 1,    // a script run failed, the engine refused a command, work was left unprinted, a replay differed
    EXIT_USAGE = 2,         // wrong usage, a file that does not open or cannot be written, a bad configuration, low memory
    EXIT_ENGINE = 3,        // the engine cannot be loaded or connected
    EXIT_INTERRUPTED = 4,   // Ctrl-C, SIGTERM or SIGHUP ended the run before its work was done
    EXIT_ENGINE_FAILED = 5, // the engine library faulted or hung, or the link to it was lost, during the run
};

// Parses argv[1..]; on error returns nullopt and a message naming the option.
std::optional<AppOptions> ParseAppOptions(const std::vector<std::string>& args, std::string& error);
std::string AppHelpText();
std::string AppVersionText();
