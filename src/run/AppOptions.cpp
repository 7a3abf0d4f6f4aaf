#include "run/AppOptions.h"

#include <charconv>
#include <cmath>

namespace {

bool ParseInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// The value that follows option args[i]; moves i onto it.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string& out, std::string& error)
{
    if (i + 1 >= args.size()) {
        error = "option " + args[i] + " needs a value";
        return false;
    }
    out = args[++i];
    return true;
}

// "max", or a factor from 0 to 1000 (0: as fast as the engine takes the calls).
bool ParseSpeed(const std::string& text, double& value)
{
    if (text == "max") {
        value = 0;
        return true;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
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
        if (ParseAutomationOption(args, i, options, error, ok)) {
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
           "  --script FILE         run a command script without a window, then exit\n"
           "  --lane 1|2            the lane whose print thread runs the script (default 1)\n"
           "  --bpp N               bits per pixel of the script's images, set in the engine first (default 1)\n"
           "  --wait-limit SECONDS  after the run, wait at most this long for the engine to print what\n"
           "                        was sent (default 600)\n"
           "  --monitor FILE        while a headless run lasts, write a CSV row of samples per tick\n"
           "                        (time, documents printed per lane, head temperatures, supplies)\n"
           "\n"
           "Station automation:\n"
           "  --summary FILE        when a headless run ends, write what it did as one JSON object\n"
           "  --record FILE         record every engine call, with window or without, to replay it later\n"
           "  --replay FILE         replay a recording against the engine, without a window\n"
           "  --replay-speed F|max  replay F times as fast as recorded (default 1); 0 or max: as fast\n"
           "                        as the engine takes the calls\n"
           "  --replay-strict       fail the replay on record contents that move with time too\n"
           "\n"
           "  --version             print the version\n"
           "  --help                print this help\n"
           "\n"
           "Exit codes: 0 everything the script sent was accepted and printed; 1 the script failed or\n"
           "logged an error, the engine refused a command, or work was left unprinted (aborted); 2 wrong\n"
           "usage or a file that does not open; 3 the engine cannot be loaded or connected (also: a\n"
           "refused key, an unknown host key, no Probix on the far side); 4 interrupted; 5 the engine\n"
           "library faulted, aborted, ended or hung, or the link to it was lost, during the run.\n"
           "\n"
           "Engine hosts: a call that does not return within [Engine] CallTimeLimit seconds of the\n"
           "settings (default 30; JixGoHome LongCallTimeLimit, default 600; a stepper move that and its\n"
           "own time) ends the host. PROBIX_SSH_COMMAND starts the SSH client (default ssh), as\n"
           "GIT_SSH_COMMAND does; PROBIX_REMOTE_PROGRAM names Probix on the far side (default probix).\n"
           "A replay exits 0 when every compared result matched, 1 when one differed, 2 when the recording\n"
           "cannot be read, 3 when the engine cannot be loaded.\n";
}

std::string AppVersionText()
{
    return std::string("Corvane Probix ") + PROBIX_VERSION + "\n";
}
