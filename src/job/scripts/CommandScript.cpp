#include "job/scripts/CommandScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/InputFile.h"
#include "base/LogBase.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "job/scripts/ScriptPattern.h"

namespace {

constexpr const char* kStartJobFormat =
    "Format is:  STARTJOB,<JT_PRELOAD/JT_FIFO/JT_MIXED/JT_SCAN>,<RES_HIGH/RES_MED/RES_LOW>,<docWidth>";
constexpr const char* kStartScanFormat = "Format is:  STARTSCAN,<SD_FWD/SD_REV>";
constexpr const char* kImageFormat = "Format is:  IMAGE,<plane>,<xstart>,<ytop>,<filename>";
constexpr const char* kSetParamFormat = "Format is:  SETPARAM,<eCFGPARAM>,<hnum>,<pccnum>,<anum>,<value>";
constexpr const char* kSetParamExFormat =
    "Format is:  SETPARAMEX,<PCC>,<HDC>,<head>,<JA>,<id>,<value>,<value_div>";
constexpr const char* kSetSignalFormat = "Format is:  SETSIGNAL,<PCC>,<HDC>,<xaddr>,<num>,<data>";
constexpr const char* kSetHeadPwrFormat = "Format is:  SETHEADPWR,<state>";
constexpr const char* kLoopFormat = "Format is:  LOOP,<count>";
constexpr const char* kWaitFormat = "Format is:  WAIT,<ms> or WAIT,<ms_min>,<ms_max> or WAIT,<state>";

// Poll interval of the engine after an ABORT line.
constexpr uint32_t kAbortPollMs = 20;
// A WAIT for a printer state first gives the engine a second to react to
// what the script sent, then looks again every 100 ms.
constexpr uint32_t kStateFirstLookMs = 1000;
constexpr uint32_t kStatePollMs = 100;

// The one place where a script turns an image file into a prepared plane.
std::unique_ptr<ITestDataFile> LoadImage(const ScriptLine& line, const std::string& path, uint32_t bitsPerPixel)
{
    // The arguments leave in another order than the script has them: IMAGE,2,100,50,a.bmp passes
    // 100 first, then plane 2, then 50. The two positions are read as signed numbers, the plane as
    // unsigned.
    return TTestImage::DrawBitmap(line.Value(2), path, bitsPerPixel, line.Unsigned(1), line.Value(3), PCMD_IMAGE, 0);
}

// An image name is taken as written when it opens for reading, or when it
// names something that is no file at all (a folder, a FIFO), which the
// image loader then refuses saying what it is. Nothing here waits on a FIFO
// or opens a device.
bool TakenAsWritten(const std::string& name)
{
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode))
        return true;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A line's text as a run names it: trimmed, control characters (a NUL
// would end the log line) shown as '?', and cut (on a character's first
// byte) where it is too long to show.
std::string ShownText(const std::string& text)
{
    std::string shown(TrimBlanks(text.substr(0, text.find_first_of("\r\n"))));
    for (char& c : shown) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = u == '\t' ? ' ' : '?';
    }
    if (shown.size() <= ScriptLineRef::kShownLength)
        return shown;
    size_t cut = ScriptLineRef::kShownLength;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
        --cut;
    return shown.substr(0, cut) + "...";
}

constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

}  // namespace

const CommandScript::CommandEntry CommandScript::kCommands[] = {
    {"STARTJOB", &CommandScript::StartJob},     {"STARTSCAN", &CommandScript::StartScan},
    {"STARTPDOC", &CommandScript::StartPdoc},   {"STARTFDOC", &CommandScript::StartFdoc},
    {"IMAGE", &CommandScript::Image},           {"ENDDOC", &CommandScript::EndDoc},
    {"ENDJOB", &CommandScript::EndJob},         {"ABORT", &CommandScript::Abort},
    {"SETPARAM", &CommandScript::SetParam},     {"SETPARAMEX", &CommandScript::SetParamEx},
    {"SETSIGNAL", &CommandScript::SetSignal},   {"UPDATE_ENC_RES", &CommandScript::UpdateEncRes},
    {"SETHEADPWR", &CommandScript::SetHeadPwr}, {"WAIT", &CommandScript::Wait},
    {"LOOP", &CommandScript::Loop},             {"ENDLOOP", &CommandScript::EndLoop},
    {"PATTERN", &CommandScript::Pattern},
};

// `ctrl` is kept as a reference, so it must outlive the script object.
CommandScript::CommandScript(std::string path, uint32_t bitsPerPixel, IScriptCtrl& ctrl)
    : path_(std::move(path)), bitsPerPixel_(bitsPerPixel), ctrl_(ctrl)
{
}

// Defined here because destroying document_ needs the complete TTestDocument, which the header
// only declares.
CommandScript::~CommandScript() = default;

bool CommandScript::Run()
{
    if (!ResetAndOpen())
        return false;
    std::string text;
    for (;;) {
        // A stop of the print thread ends the script like the user's abort,
        // so that the thread can end promptly.
        if (ctrl_.IsAbortRequested() || ctrl_.IsStopRequested())
            break;
        lineStart_ = position_;
        const Read read = ReadLine(text);
        if (read == Read::End) {
            if (!loops_.empty())
                return LoopLeftOpen();
            DocumentLeftUnsent();
            break;
        }
        if (read == Read::Failed) {
            ScriptError();
            LOG("Failed to read script %s", path_.c_str());
            return false;
        }
        ++lineNumber_;
        if (read == Read::TooLong) {
            ScriptError();
            LOG("Line longer than %u characters before its comment", static_cast<unsigned>(kMaxLineLength));
            return StopAt(lineNumber_, text);
        }
        const ScriptLine line = ScriptLine::Parse(text);
        if (line.hasFields && !Execute(line))
            return StopAt(lineNumber_, text);
    }
    LOG("Script complete");
    return true;
}

bool CommandScript::ResetAndOpen()
{
    loops_.clear();
    document_.reset();
    documentLines_ = {};
    droppedImages_ = 0;
    firstDroppedLine_ = 0;
    errors_ = 0;
    endedAt_.reset();
    jobId_ = 0;
    fifoDocumentId_ = FIRST_DOCUMENT_ID;
    kind_ = DocumentKind::Fifo;
    preloadCopies_ = 0;
    randomState_ = 1;
    position_ = 0;
    lineNumber_ = 0;

    std::string why;
    int err = 0;
    const int fd = OpenInputFile(path_, why, &err);
    if (fd >= 0) {
        file_.reset(fdopen(fd, "r"));
        if (!file_) {
            err = errno;
            ::close(fd);
        }
    }
    if (!file_) {
        if (err != 0)
            LOG("Failed to open script %s err=%d", path_.c_str(), err);
        else
            LOG("Failed to open script %s: %s", path_.c_str(), why.c_str());
        return false;
    }
    SkipByteOrderMark();
    return true;
}

void CommandScript::SkipByteOrderMark()
{
    // Editors on other systems start a UTF-8 text with one.
    unsigned char start[sizeof kByteOrderMark] = {};
    const size_t got = std::fread(start, 1, sizeof start, file_.get());
    if (got == sizeof start && std::equal(start, start + got, kByteOrderMark)) {
        position_ = static_cast<long>(got);
        return;
    }
    std::rewind(file_.get());
}

CommandScript::Read CommandScript::ReadLine(std::string& text)
{
    // A byte at a time: the comment is passed over as it is read, so that a
    // comment of any length costs no memory, and the line's position is
    // counted here for the loops.
    text.clear();
    FILE* file = file_.get();
    bool comment = false;
    bool any = false;
    for (;;) {
        const int c = getc_unlocked(file);
        if (c == EOF) {
            if (std::ferror(file))
                return Read::Failed;
            break;
        }
        ++position_;
        any = true;
        if (c == '\n')
            break;
        if (comment)
            continue;
        if (c == ';') {
            comment = true;
            continue;
        }
        if (text.size() >= kMaxLineLength)
            return Read::TooLong;
        text.push_back(static_cast<char>(c));
    }
    return any ? Read::Line : Read::End;
}

bool CommandScript::StopAt(uint32_t number, const std::string& text)
{
    endedAt_ = ScriptLineRef{number, ShownText(text)};
    const char* shown = endedAt_->text.c_str();
    if (ctrl_.IsAbortRequested() || ctrl_.IsStopRequested())
        LOG("Script aborted at line %u: %s", number, shown);
    else
        LOG("*** Script stopped at line %u: %s", number, shown);
    return false;
}

bool CommandScript::LoopLeftOpen()
{
    // The run has reached the end: the LOOP line's text is read again to
    // name it rather than kept for every open loop.
    const OpenLoop loop = loops_.back();
    ScriptError();
    LOG("LOOP at line %u has no ENDLOOP", loop.line);
    std::string text;
    std::clearerr(file_.get());
    if (std::fseek(file_.get(), loop.lineStart, SEEK_SET) != 0 || ReadLine(text) != Read::Line)
        text = "LOOP";
    return StopAt(loop.line, text);
}

void CommandScript::DocumentLeftUnsent()
{
    if (!document_)
        return;
    // Dropped as it stands, but the script did not send what it built: an
    // error, so that a run without a window does not read as a success.
    ScriptError();
    if (documentLines_.first == documentLines_.last)
        LOG("*** The script ends without sending the document of line %u: no ENDDOC follows it",
            documentLines_.first);
    else
        LOG("*** The script ends without sending the document of lines %u to %u: no ENDDOC follows it",
            documentLines_.first, documentLines_.last);
    document_.reset();
}

bool CommandScript::Execute(const ScriptLine& line)
{
    for (const CommandEntry& entry : kCommands) {
        if (SameWord(line.command, entry.name))
            return (this->*entry.handler)(line);
    }
    ScriptError();
    LOG("Incorrect format:  '%s' command not recognised", line.command.c_str());
    return false;
}

void CommandScript::ScriptError()
{
    ++errors_;
    LOG("*** SCRIPT ERROR");
}

// Returns false so that a handler can end the run with `return Fail(...)`.
bool CommandScript::Fail(const char* message)
{
    ScriptError();
    LOG("%s", message);
    return false;
}

// True means that the buffer was built and handed over, not that it was accepted: the result of
// SendCommand is dropped and the script goes on.
bool CommandScript::Send(const CommandBuffer& buffer)
{
    if (buffer.empty())
        return Fail("Out of memory for a command buffer");
    ctrl_.SendCommand(buffer.data());  // the lane reports its own failures
    return true;
}

// ------------------------------------------------------------ jobs, documents

bool CommandScript::StartJob(const ScriptLine& line)
{
    if (line.argCount != 3)
        return Fail(kStartJobFormat);
    const std::optional<uint32_t> jobType = JobTypeByName(line.Arg(1));
    const std::optional<uint32_t> resolution = ResolutionByName(line.Arg(2));
    if (!jobType || !resolution)
        return Fail(kStartJobFormat);
    if (!Send(CommandBuffer::StartJob(jobId_, *jobType, *resolution, line.Unsigned(3))))
        return false;
    // Counted up only after the send, so the jobs of a run are numbered 0, 1, 2. FIFO document ids
    // start again with each job, while kind_ and any images already collected are left alone.
    ++jobId_;
    fifoDocumentId_ = FIRST_DOCUMENT_ID;
    return true;
}

bool CommandScript::StartScan(const ScriptLine& line)
{
    // A wrong argument count and an unknown direction both end up as nullopt, so one test covers
    // them.
    const std::optional<uint32_t> direction =
        line.argCount == 1 ? ScanDirectionByName(line.Arg(1)) : std::nullopt;
    if (!direction)
        return Fail(kStartScanFormat);
    kind_ = *direction == SD_REV ? DocumentKind::ScanReverse : DocumentKind::ScanForward;
    return true;
}

// The copy count, like the kind, applies to each following ENDDOC until the next STARTPDOC, not
// just to one document.
bool CommandScript::StartPdoc(const ScriptLine& line)
{
    kind_ = DocumentKind::Preload;
    preloadCopies_ = line.Unsigned(1);  // 0 when missing
    return true;
}

bool CommandScript::StartFdoc(const ScriptLine&)
{
    // The FIFO ids are not reset here; they go on from the last one used in this job.
    kind_ = DocumentKind::Fifo;
    return true;
}

bool CommandScript::Image(const ScriptLine& line)
{
    if (line.argCount != 4)
        return Fail(kImageFormat);
    if (DocumentFull()) {
        DropImage();  // not even loaded
        return true;
    }
    const std::string path = ImagePath(line.Arg(4));
    std::unique_ptr<ITestDataFile> image = LoadImage(line, path, bitsPerPixel_);
    if (!image && (ctrl_.IsAbortRequested() || ctrl_.IsStopRequested())) {
        // The load gave up because the script is being ended: not an error
        // of the script's. The next line ends the run.
        LOG("Loading image file '%s' stopped", line.Arg(4).c_str());
        return true;
    }
    if (!image) {
        // Reported, but the script goes on without this image.
        ScriptError();
        LOG("Cannot open image file '%s'", line.Arg(4).c_str());
        return true;
    }
    LOG("Opened image file '%s'", path.c_str());
    AddToDocument(std::move(image));
    return true;
}

bool CommandScript::Pattern(const ScriptLine& line)
{
    ScriptPatternResult made = ScriptPatternImages(line, bitsPerPixel_);
    if (made.formatError)
        return Fail(kPatternFormat);
    if (made.images.empty()) {
        // Like an image that does not load: reported, and the script goes on.
        ScriptError();
        LOG("Cannot make pattern %s: %s", line.Arg(1).c_str(), made.message.c_str());
        return true;
    }
    for (std::unique_ptr<TTestImage>& image : made.images) {
        if (DocumentFull()) {
            DropImage();
            continue;
        }
        LOG("Pattern %s of plane %u: %dx%d", line.Arg(1).c_str(), image->Buffer().param(0), image->width,
            image->height);
        AddToDocument(std::move(image));
    }
    return true;
}

std::string CommandScript::ImagePath(const std::string& written) const
{
    const size_t first = written.find_first_not_of("'\"");
    const size_t last = written.find_last_not_of("'\"");
    const std::string name = first == std::string::npos ? std::string() : written.substr(first, last - first + 1);
    if (TakenAsWritten(name))
        return name;
    // Otherwise the name is taken as relative to the script's own folder.
    const size_t slash = path_.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return name;
    return path_.substr(0, slash + 1) + name;
}

void CommandScript::AddToDocument(std::unique_ptr<ITestDataFile> image)
{
    if (!document_) {
        document_ = std::make_unique<TTestDocument>(std::move(image));
        documentLines_ = {lineNumber_, lineNumber_};
        return;
    }
    documentLines_.Add(lineNumber_);
    if (DocumentFull()) {
        DropImage();
        return;
    }
    document_->AddFile(std::move(image));
}

bool CommandScript::DocumentFull() const
{
    return document_ && document_->count() >= TTestDocument::kMaxFiles;
}

void CommandScript::DropImage()
{
    // ENDDOC says how many were dropped, once for the document.
    documentLines_.Add(lineNumber_);
    if (droppedImages_++ == 0)
        firstDroppedLine_ = lineNumber_;
}

bool CommandScript::EndDoc(const ScriptLine&)
{
    if (!document_)
        return true;
    // Released on every path out of here.
    const std::unique_ptr<TTestDocument> document = std::move(document_);
    if (droppedImages_ > 0) {
        // The document still goes, with the images it holds; the run goes
        // on, but it did not send what the script asked.
        ScriptError();
        const bool one = droppedImages_ == 1;
        LOG("A document holds at most %u images: %u image%s from line %u on %s dropped",
            static_cast<unsigned>(TTestDocument::kMaxFiles), droppedImages_, one ? "" : "s", firstDroppedLine_,
            one ? "was" : "were");
        droppedImages_ = 0;
        firstDroppedLine_ = 0;
    }

    CommandBuffer header;
    switch (kind_) {
    case DocumentKind::Fifo:
        header = CommandBuffer::StartFdoc(fifoDocumentId_++);
        break;
    case DocumentKind::Preload:
        header = CommandBuffer::StartPdoc(preloadCopies_);
        break;
    case DocumentKind::ScanForward:
        header = CommandBuffer::StartScan(SD_FWD);
        break;
    case DocumentKind::ScanReverse:
        header = CommandBuffer::StartScan(SD_REV);
        break;
    }
    if (!Send(header))
        return false;
    for (uint32_t slot = 0; slot < document->count(); ++slot) {
        const ITestDataFile* file = document->file(slot);
        if (file != nullptr && file->data() != nullptr)
            ctrl_.SendCommand(file->data());
    }
    return Send(CommandBuffer::EndDoc());
}

bool CommandScript::EndJob(const ScriptLine&) { return Send(CommandBuffer::EndJob()); }

// ---------------------------------------------------------------- the engine

bool CommandScript::Abort(const ScriptLine&)
{
    // Holds the script until the low eight bits of JixIsBusy are zero, so that later commands do
    // not reach an engine still busy with the abort. There is no time limit; only a false from
    // Pause ends the wait sooner.
    JixAbort();
    // Pause answers false when the print thread is asked to stop (or the
    // user aborts the script, which ends it before the next line).
    while ((JixIsBusy() & 0xFF) != 0) {
        if (!ctrl_.Pause(kAbortPollMs))
            break;
    }
    return true;
}

bool CommandScript::SetParam(const ScriptLine& line)
{
    if (line.argCount != 5)
        return Fail(kSetParamFormat);
    // A first argument that reads as a nonzero number is used directly, cut to its low byte: 300
    // gives 300 & 0xFF = 44. One that reads as 0, which any text without leading digits does, is
    // looked up as a name instead.
    uint32_t param = line.LowByte(1);
    if (line.Value(1) == 0) {
        const std::optional<uint32_t> byName = ConfigParamByName(line.Arg(1));
        if (!byName) {
            ScriptError();
            LOG("Unknown eCFGPARAM '%s'", line.Arg(1).c_str());
            return false;
        }
        param = *byName;
    }
    // The result is not looked at, so unlike SETPARAMEX a refused parameter does not end the
    // script.
    JixSetParam(ParamId(param, line.Unsigned(2), line.Unsigned(3), line.Unsigned(4)), line.Unsigned(5));
    return true;
}

bool CommandScript::SetParamEx(const ScriptLine& line)
{
    if (line.argCount != 7)
        return Fail(kSetParamExFormat);
    const uint32_t address = EngineAddress(line.Unsigned(1), line.Unsigned(2), line.Unsigned(3), line.Unsigned(4));
    // The value fills the low 32 bits and the divisor the high 32: value 5 and divisor 2 give
    // 0x0000000200000005. Both are made unsigned at 32 bits first, so a negative value does not
    // spill into the divisor's half.
    const uint64_t value = uint64_t{line.Unsigned(6)} | (uint64_t{line.Unsigned(7)} << 32);
    // The library reports its own failures; the script just ends.
    return JixSetParamEx(address, line.Unsigned(5), value) == RVAL_OK;
}

bool CommandScript::SetSignal(const ScriptLine& line)
{
    if (line.argCount != 5)
        return Fail(kSetSignalFormat);
    // SignalId takes the fields in another order than the script: SETSIGNAL,1,2,3,4,5 calls
    // SignalId(4, 2, 1, 3) and sends 5 as the data.
    const uint32_t id = SignalId(line.Unsigned(4), line.Unsigned(2), line.Unsigned(1), line.Unsigned(3));
    return JixSetSignal(id, line.Unsigned(5)) == RVAL_OK;
}

// As with SETPARAMEX, SETSIGNAL and SETHEADPWR, a result other than RVAL_OK ends the run without
// being counted in ErrorCount().
bool CommandScript::UpdateEncRes(const ScriptLine&) { return JixUpdateEncoderResolution() == RVAL_OK; }

bool CommandScript::SetHeadPwr(const ScriptLine& line)
{
    if (line.argCount != 1)
        return Fail(kSetHeadPwrFormat);
    // The state has to be a number: a word such as ON reads as 0 and is passed on as 0.
    return JixSetHeadPower(line.Unsigned(1)) == RVAL_OK;
}

// ------------------------------------------------------------- waits, loops

bool CommandScript::Wait(const ScriptLine& line)
{
    // A nonzero number selects the timed form. Anything that reads as 0 is taken for a state name,
    // so WAIT,0 is reported as an invalid printer state.
    if (line.argCount == 1 && line.Value(1) != 0) {
        if (line.Unsigned(1) > kMaxWaitMs) {  // negative times are too large as well
            ScriptError();
            LOG("Wait %dms too large", line.Value(1));
            return false;
        }
        return WaitFor(line.Unsigned(1));
    }
    if (line.argCount == 1) {
        if (SameWord(line.Arg(1), "IDLE"))
            return WaitForPrinterState(PS_IDLE, line.Arg(1));
        if (SameWord(line.Arg(1), "READY"))
            return WaitForPrinterState(PS_READY, line.Arg(1));
        ScriptError();
        LOG("Invalid printer state '%s'", line.Arg(1).c_str());
        return false;
    }
    if (line.argCount == 2) {
        const uint32_t lowest = line.Unsigned(1);
        const uint32_t highest = line.Unsigned(2);
        // The upper limit also keeps RangedWaitMs inside 32 bits: at most 32767 * 10000 =
        // 327670000.
        if (highest < lowest || highest > kMaxWaitMs) {
            ScriptError();
            LOG("Wait range [%d,%d]ms incorrect", line.Value(1), line.Value(2));
            return false;
        }
        // WAIT,100,200 with the random number 16384 gives 100 + 16384 * 100 / 32767 = 150 ms.
        return WaitFor(RangedWaitMs(lowest, highest, NextRandom()));
    }
    return Fail(kWaitFormat);
}

bool CommandScript::WaitFor(uint32_t ms)
{
    LOG("Sleeping for %d ms", static_cast<int>(ms));
    // An abort cuts the wait short; the next line then ends the script.
    ctrl_.Pause(ms);
    return true;
}

bool CommandScript::WaitForPrinterState(uint32_t state, const std::string& written)
{
    LOG("Waiting for printer '%s'", written.c_str());
    // Whoever runs the script may bound the wait (a headless run does).
    struct Awaiting {
        IScriptCtrl& ctrl;
        ~Awaiting() { ctrl.AwaitingPrinterState(std::nullopt); }
    } awaiting{ctrl_};
    ctrl_.AwaitingPrinterState(state);
    ctrl_.Pause(kStateFirstLookMs);
    for (;;) {
        if (ctrl_.IsAbortRequested() || ctrl_.IsStopRequested()) {
            LOG("... wait aborted");
            return false;
        }
        const PrinterStatus* status = Printer::Instance().GetStatus();
        if (status != nullptr && status->printerState == state) {
            LOG("... wait complete");
            return true;
        }
        ctrl_.Pause(kStatePollMs);
    }
}

uint32_t CommandScript::NextRandom()
{
    // A linear congruential generator, seeded with 1 at the start of every
    // run: the same script waits the same times on every run.
    randomState_ = randomState_ * 214013u + 2531011u;
    // Takes the 15 bits above the low 16. The first number of a run is 41: 214013 + 2531011 =
    // 2745024, and 2745024 >> 16 = 41.
    return (randomState_ >> 16) & kRandomMax;
}

bool CommandScript::Loop(const ScriptLine& line)
{
    if (line.argCount != 1)
        return Fail(kLoopFormat);
    loops_.push_back({lineStart_, position_, lineNumber_, line.Value(1)});
    return true;
}

bool CommandScript::EndLoop(const ScriptLine&)
{
    if (loops_.empty())
        return Fail("Unexpected ENDLOOP");
    OpenLoop& loop = loops_.back();
    if (loop.remaining <= 0) {
        loops_.pop_back();
        return true;
    }
    --loop.remaining;
    if (std::fseek(file_.get(), loop.position, SEEK_SET) != 0)
        return Fail("Cannot loop: the script's position is not known");
    position_ = loop.position;
    lineNumber_ = loop.line;
    return true;
}
