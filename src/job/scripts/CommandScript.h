// A command script: a text file of commands that start jobs, send documents
// made from image files, set parameters and signals, switch head power,
// wait and loop.
//
// The print thread of a lane creates one CommandScript per run, calls Run()
// on its own thread and destroys it afterwards:
//
//     CommandScript script(path, bitsPerPixel, *this);
//     script.Run();
//
// The script reaches the lane only through IScriptCtrl; parameters, signals,
// head power, abort and encoder updates go to the engine library directly.
// Every message goes to the log; a line that ends the run is named by its
// number and text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/CommandBuffer.h"
#include "job/scripts/IScriptCtrl.h"
#include "job/scripts/ScriptLine.h"

class ITestDataFile;
class TTestDocument;

class CommandScript {
public:
    // `bitsPerPixel` is used for every image of the run.
    CommandScript(std::string path, uint32_t bitsPerPixel, IScriptCtrl& ctrl);
    // Closes the file; a document that no ENDDOC sent is discarded (at the
    // end of the file, as a script error).
    ~CommandScript();

    CommandScript(const CommandScript&) = delete;
    CommandScript& operator=(const CommandScript&) = delete;

    // Runs the script from its first line. True at the end of the file or
    // when an abort (or a stop of the print thread) is seen before a line;
    // false when the file cannot be opened or read, a line fails (a script
    // error, or the engine refuses the line's call), a LOOP is still open at
    // the end of the file, or an abort ends a WAIT for a printer state.
    bool Run();

    // "*** SCRIPT ERROR" lines the last run logged, also those after which
    // the run went on (an image that did not load, images past a
    // document's 32nd, a document left unsent at the end).
    uint32_t ErrorCount() const { return errors_; }
    // The line that ended the last run, when one did (Run() returned false
    // after reading a line; an open LOOP names its LOOP line).
    const std::optional<ScriptLineRef>& EndedAt() const { return endedAt_; }

    // Longest text of a line before its comment; a longer line is a script
    // error. A comment, after ';', may be of any length: it is skipped as it
    // is read, never held.
    static constexpr size_t kMaxLineLength = 65536;
    // Limit of a timed WAIT, in ms.
    static constexpr uint32_t kMaxWaitMs = 10000;
    // The pseudo-random numbers of a ranged WAIT run from 0 to this.
    static constexpr uint32_t kRandomMax = 32767;
    // Time of a ranged WAIT for the pseudo-random number r: r = 0 gives the
    // lowest time, r = kRandomMax the highest.
    static uint32_t RangedWaitMs(uint32_t lowest, uint32_t highest, uint32_t r)
    {
        return lowest + (r * (highest - lowest)) / kRandomMax;
    }

private:
    enum class DocumentKind { Fifo = 0, Preload = 1, ScanForward = 2, ScanReverse = 3 };

    // Each command returns true to go on with the next line, false to end
    // the run.
    using Handler = bool (CommandScript::*)(const ScriptLine&);
    struct CommandEntry {
        const char* name;
        Handler handler;
    };
    static const CommandEntry kCommands[];

    enum class Read { Line, End, TooLong, Failed };

    bool ResetAndOpen();
    void SkipByteOrderMark();
    // The next line's text up to its comment, without the line end.
    Read ReadLine(std::string& text);
    bool Execute(const ScriptLine& line);
    // Ends the run at line `number` (its text as read): notes it and says so.
    bool StopAt(uint32_t number, const std::string& text);
    // A LOOP still open at the end of the file: a script error naming it.
    bool LoopLeftOpen();
    // A document built but not sent at the end of the file: a script error
    // naming its lines; the document is dropped.
    void DocumentLeftUnsent();

    bool StartJob(const ScriptLine& line);
    bool StartScan(const ScriptLine& line);
    bool StartPdoc(const ScriptLine& line);
    bool StartFdoc(const ScriptLine& line);
    bool Image(const ScriptLine& line);
    bool Pattern(const ScriptLine& line);
    bool EndDoc(const ScriptLine& line);
    bool EndJob(const ScriptLine& line);
    bool Abort(const ScriptLine& line);
    bool SetParam(const ScriptLine& line);
    bool SetParamEx(const ScriptLine& line);
    bool SetSignal(const ScriptLine& line);
    bool UpdateEncRes(const ScriptLine& line);
    bool SetHeadPwr(const ScriptLine& line);
    bool Wait(const ScriptLine& line);
    bool Loop(const ScriptLine& line);
    bool EndLoop(const ScriptLine& line);

    bool WaitFor(uint32_t ms);
    bool WaitForPrinterState(uint32_t state, const std::string& written);
    std::string ImagePath(const std::string& written) const;
    // A full document drops the image (counted for ENDDOC's message).
    void AddToDocument(std::unique_ptr<ITestDataFile> image);
    bool DocumentFull() const;
    void DropImage();
    // Sends a fixed command; false (after its message) when it could not be
    // built.
    bool Send(const CommandBuffer& buffer);
    // "*** SCRIPT ERROR", counted.
    void ScriptError();
    // "*** SCRIPT ERROR" and the message, which is a fixed text.
    bool Fail(const char* message);
    uint32_t NextRandom();

    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };

    const std::string path_;
    const uint32_t bitsPerPixel_;
    IScriptCtrl& ctrl_;

    std::unique_ptr<FILE, FileCloser> file_;
    long position_ = 0;        // of the next byte to read
    long lineStart_ = 0;       // of the line read last
    uint32_t lineNumber_ = 0;  // of the line read last
    uint32_t jobId_ = 0;
    uint32_t fifoDocumentId_ = FIRST_DOCUMENT_ID;
    std::unique_ptr<TTestDocument> document_;
    // The first and last of the IMAGE and PATTERN lines that built it (in a
    // loop, by their place in the file).
    struct LineSpan {
        uint32_t first = 0, last = 0;
        void Add(uint32_t line)
        {
            first = std::min(first, line);
            last = std::max(last, line);
        }
    };
    LineSpan documentLines_;
    // Images the current document had no room for, and the line of the first.
    uint32_t droppedImages_ = 0;
    uint32_t firstDroppedLine_ = 0;
    DocumentKind kind_ = DocumentKind::Fifo;
    uint32_t preloadCopies_ = 0;
    struct OpenLoop {
        long lineStart;      // where the LOOP line starts
        long position;       // just after the LOOP line
        uint32_t line;       // the LOOP line's number
        int32_t remaining;   // repeats still to run
    };
    std::vector<OpenLoop> loops_;  // innermost last
    uint32_t randomState_ = 1;
    uint32_t errors_ = 0;
    std::optional<ScriptLineRef> endedAt_;
};
