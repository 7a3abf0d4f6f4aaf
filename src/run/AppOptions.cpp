#include "run/AppOptions.h"

#include <charconv>
#include <cmath>

namespace {

bool ParseInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Both tests are needed: from_chars stops quietly at the first character it cannot use, so
    // "12x" yields 12 with no error code but leaves ptr short of the end. Empty text and numbers
    // too large for an int fail through ec.
    return ec == std::errc() && ptr == end;
}

// The value that follows option args[i]; moves i onto it.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string& out, std::string& error)
{
    // The index has not moved yet, so args[i] is still the option's own name in the message.
    if (i + 1 >= args.size()) {
        error = "option " + args[i] + " needs a value";
        return false;
    }
    // The next argument is taken whatever it looks like, so in "--script --headless" the second
    // word becomes the script's file name.
    out = args[++i];
    return true;
}

// "max", or a factor from 0 to 1000 (0: as fast as the engine takes the calls).
bool ParseSpeed(const std::string& text, double& value)
{
    if (text == "max") {
        // "max" and 0 are stored alike, so later code has one value to test.
        value = 0;
        return true;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan" as numbers, which isfinite turns away. The earlier
    // tests come first so that value is not judged when nothing was parsed.
    return ec == std::errc() && ptr == end && std::isfinite(value) && value >= 0 && value <= 1000;
}

// The station automation options; false when `arg` is none of them.
bool ParseAutomationOption(const std::vector<std::string>& args, size_t& i, AppOptions& options, std::string& error,
                           bool& ok)
{
    const std::string& arg = args[i];
    auto value = [&](std::string& out) { return TakeValue(args, i, out, error); };
    if (arg == "--summary") {
        ok = value(options.summaryFile);
    } else if (arg == "--junit") {
        ok = value(options.junitFile);
    } else if (arg == "--record") {
        ok = value(options.recordFile);
    } else if (arg == "--replay") {
        ok = value(options.replayFile);
    } else if (arg == "--replay-strict") {
        options.replayStrict = true;
    } else if (arg == "--replay-speed") {
        std::string text;
        ok = value(text);
        if (ok && !ParseSpeed(text, options.replaySpeed)) {
            error = "option --replay-speed: '" + text + "' is not 'max' or a factor from 0 to 1000";
            ok = false;
        }
    } else {
        return false;
    }
    return true;
}

// The nozzle check options; false when `arg` is none of them.
bool ParseNozzleOption(const std::vector<std::string>& args, size_t& i, AppOptions& options, std::string& error,
                       bool& ok)
{
    const std::string& arg = args[i];
    auto value = [&](std::string& out) { return TakeValue(args, i, out, error); };
    if (arg == "--layout") {
        ok = value(options.layoutFile);
    } else if (arg == "--analyse-nozzles") {
        ok = value(options.analyseNozzles);
    } else if (arg == "--json") {
        ok = value(options.analyseJson);
    } else if (arg == "--plane") {
        std::string text;
        ok = value(text);
        if (ok && (!ParseInt(text, options.analysePlane) || options.analysePlane < 1 || options.analysePlane > 32)) {
            error = "option --plane: '" + text + "' is not a number from 1 to 32";
            ok = false;
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::optional<AppOptions> ParseAppOptions(const std::vector<std::string>& args, std::string& error)
{
    AppOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) { return TakeValue(args, i, out, error); };
        auto number = [&](int& out, int lo, int hi) {
            std::string text;
            if (!value(text))
                return false;
            if (!ParseInt(text, out) || out < lo || out > hi) {
                error = "option " + arg + ": '" + text + "' is not a number from " + std::to_string(lo) + " to " +
                        std::to_string(hi);
                return false;
            }
            return true;
        };
        bool ok = true;
        if (ParseAutomationOption(args, i, options, error, ok) || ParseNozzleOption(args, i, options, error, ok)) {
            // taken
        } else if (arg == "--engine")
            ok = value(options.engine);
        else if (arg == "--engine-host")
            options.engineHost = true;
        else if (arg == "--engine-in-process")
            options.engineInProcess = true;
        else if (arg == "--serve-engine")
            options.serveEngine = true;
        else if (arg == "--sim-config")
            ok = value(options.simConfig);
        else if (arg == "--settings")
            ok = value(options.settingsFile);
        else if (arg == "--trace")
            ok = value(options.traceFile);
        else if (arg == "--trace-all")
            options.traceAll = true;
        else if (arg == "--screenshot")
            ok = value(options.screenshot);
        else if (arg == "--screenshot-tab")
            ok = value(options.screenshotTab);
        else if (arg == "--screenshot-dialog")
            ok = value(options.screenshotDialog);
        else if (arg == "--screenshot-job-demo")
            options.screenshotJobDemo = true;
        else if (arg == "--script")
            ok = value(options.script);
        else if (arg == "--lane")
            ok = number(options.lane, 1, 2);
        else if (arg == "--bpp")
            ok = number(options.bpp, 1, 8);
        else if (arg == "--wait-limit")
            ok = number(options.waitLimit, 1, 86400);
        else if (arg == "--headless")
            options.headless = true;
        // The monitor file of a headless run.
        else if (arg == "--monitor")
            ok = value(options.monitorFile);
        else if (arg == "--screenshot-folder-demo")
            ok = value(options.screenshotFolderDemo);
        else if (arg == "--help" || arg == "-h")
            options.showHelp = true;
        else if (arg == "--version")
            options.showVersion = true;
        else {
            error = "unknown option " + arg;
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    if (options.engine.empty()) {
        error = "option --engine needs a value";
        return std::nullopt;
    }
    if (options.engineHost && options.engineInProcess) {
        error = "options --engine-host and --engine-in-process exclude each other";
        return std::nullopt;
    }
    if (options.engineInProcess && options.engine.rfind("ssh://", 0) == 0) {
        error = "option --engine-in-process cannot load an engine on another machine (" + options.engine + ")";
        return std::nullopt;
    }
    return options;
}

std::string AppHelpText()
{
    return "Usage: probix [options]\n"
           "The engineering test program of the Corvane inkjet print system.\n"
           "\n"
           "Engine:\n"
           "  --engine sim|PATH     the built-in simulated engine (default) or an engine library,\n"
           "                        which runs in an engine host process of its own\n"
           "  --engine ssh://[user@]host[:port]/path/to/library.so\n"
           "                        the engine library on another machine, through OpenSSH\n"
           "                        (/~/path: from the far side's home folder; /sim: the\n"
           "                        simulated engine there, with --sim-config's configuration)\n"
           "  --engine-in-process   load the library into the program itself (for a debugger)\n"
           "  --engine-host         run the simulated engine in an engine host too\n"
           "  --sim-config FILE     describe the simulated system with a JSON file\n"
           "  --trace FILE          record every engine call, one JSON object per line\n"
           "  --trace-all           record the polling calls too\n"
           "\n"
           "Window:\n"
           "  --settings FILE       use this settings file in place of the user's\n"
           "  --screenshot FILE     start, let the first ticks run, save the window as PNG, exit\n"
           "  --screenshot-tab NAME show this tab before the screenshot\n"
           "  --screenshot-dialog NAME  save the Advanced page's dialog NAME (HdCfDlg, SdDlg) instead\n"
           "  --screenshot-job-demo connect, start a FIFO job and send the Planes page's files\n"
           "                        from the Job page before the screenshot\n"
           "  --screenshot-folder-demo FOLDER  as the job demo, but folder printing of FOLDER's images\n"
           "  --headless            connect, show the engine's messages for a few seconds, exit\n"
           "\n"
           "Scripts:\n"
           "  --script FILE         run a command script without a window, then exit (the language:\n"
           "                        docs/command-scripts.md)\n"
           "  --lane 1|2            the lane whose print thread runs the script (default 1)\n"
           "  --bpp N               bits per pixel of the script's images, set in the engine first (default 1)\n"
           "  --wait-limit SECONDS  after the run, wait at most this long for the engine to print what\n"
           "                        was sent (default 600); a script's WAIT,IDLE or WAIT,READY too\n"
           "  --monitor FILE        while a headless run lasts, write a CSV row of samples when the\n"
           "                        engine is connected and per tick after it (time, documents printed\n"
           "                        per lane, head temperatures, supplies)\n"
           "\n"
           "Station automation:\n"
           "  --summary FILE        when a headless run ends, write what it did as one JSON object;\n"
           "                        from its start the file says \"running\" until the run has ended\n"
           "  --junit FILE          the same run as a JUnit XML test report (one test case) for CI\n"
           "  --record FILE         record every engine call, with window or without, to replay it later\n"
           "  --replay FILE         replay a recording against the engine, without a window\n"
           "  --replay-speed F|max  replay F times as fast as recorded (default 1); 0 or max: as fast\n"
           "                        as the engine takes the calls\n"
           "  --replay-strict       fail the replay on what moves with time too: record fields,\n"
           "                        texts (without their time stamps), the busy word\n"
           "\n"
           "Nozzle checks:\n"
           "  --layout FILE         the print bar's layout (JSON), in place of what the engine reports\n"
           "  --analyse-nozzles SCAN  read a scanned nozzle check (PNG, TIFF, BMP, or sane:DEVICE for a\n"
           "                        scanner), print the result and exit: 0 accepted, 1 not accepted,\n"
           "                        2 the scan cannot be read or holds no whole nozzle check, 4 interrupted\n"
           "  --plane P             the plane the scan is of (default: as the pattern's code says)\n"
           "  --json FILE           also write the result as JSON\n"
           "\n"
           "  --version             print the version\n"
           "  --help                print this help\n"
           "\n"
           "Output files: a FIFO, a device or /dev/stdout is written as a stream, never replaced; a\n"
           "regular file is locked while the run writes it, so a second run writing it at once is\n"
           "refused. Two outputs naming one file, or an output that is one of the run's inputs, are\n"
           "refused at the start. '-' (standard output) is taken by --trace and --record with the window\n"
           "only: without one, standard output carries the run's log.\n"
           "\n"
           "Exit codes: 0 everything the script sent was accepted and reported printed (or dropped by\n"
           "its own ABORT); 1 the script failed or logged an error, the engine refused a command, a WAIT\n"
           "for a printer state did not end, or work was left unprinted (aborted); 2 wrong usage, a file\n"
           "that does not open, an output file or standard output that could not be written (also during\n"
           "the run), or memory ran out; 3 the engine cannot be loaded or connected (also: a refused key,\n"
           "an unknown host key, no Probix on the far side); 4 SIGINT (Ctrl-C),\n"
           "SIGTERM or SIGHUP stopped the run: the script is asked to abort, the engine aborted and let go\n"
           "of, the summary written; a second signal ends the program at once; 5 the engine failed during\n"
           "the run (a fault inside an engine call ended the print thread; the library in its engine\n"
           "host faulted, aborted, ended or hung; the link to a remote engine was lost).\n"
           "\n"
           "Engine hosts: a call that does not return within [Engine] CallTimeLimit seconds of the\n"
           "settings (default 30; JixGoHome LongCallTimeLimit, default 600; a stepper move that and its\n"
           "own time) ends the host. PROBIX_SSH_COMMAND starts the SSH client (default ssh), as\n"
           "GIT_SSH_COMMAND does; PROBIX_REMOTE_PROGRAM names Probix on the far side (default probix).\n"
           "A replay exits 0 when every compared result matched, 1 when a call differed, 2 when the\n"
           "recording cannot be read, was edited or holds no calls, 3 when the engine cannot be loaded,\n"
           "4 when it was interrupted.\n";
}

std::string AppVersionText()
{
    // Begins with a std::string because + cannot join two plain character arrays.
    return std::string("Corvane Probix ") + PROBIX_VERSION + "\n";
}
