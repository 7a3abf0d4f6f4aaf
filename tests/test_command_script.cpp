// Command scripts: line reading and splitting, every command, loops, waits,
// documents built from image files, errors and the log lines they leave.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "base/LogBase.h"
#include "engine/CommandBuffer.h"
#include "engine/EngineCodes.h"
#include "engine/JixBackend.h"
#include "FakeJixBackend.h"
#include "engine/Printer.h"
#include "job/images/ImageLoadCancel.h"
#include "job/scripts/CommandScript.h"
#include "job/scripts/IScriptCtrl.h"
#include "job/scripts/ScriptLine.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<uint32_t>;

// Turns commands from the real builder into expected values, so these tests check what the script
// sends and leave the word layout to the buffer tests. The unnamed namespace keeps it from
// clashing with the helper of the same name there.
Words WordsOf(const CommandBuffer& buffer) { return Words(buffer.words().begin(), buffer.words().end()); }

// The print thread's side: records what the script sends and how long it
// asks to pause; never sleeps. `onPause` may ask for an abort or a stop.
class FakeScriptCtrl : public IScriptCtrl {
public:
    // Grows over all runs of a test, since the fixture keeps one control object; nothing in Run
    // clears it.
    std::vector<Words> sent;
    std::vector<uint32_t> pauses;
    bool abort = false;
    bool stop = false;
    std::function<void(FakeScriptCtrl&)> onPause;

    JixResult SendCommand(const uint32_t* buffer) override
    {
        // Word 1 holds the number of words after the two header words, so the copy ends at buffer
        // + 2 + buffer[1]. A wrong count in a command would make this read the wrong range.
        sent.emplace_back(buffer, buffer + 2 + buffer[1]);
        return RVAL_OK;
    }
    bool IsBusy() override { return false; }
    bool IsAbortRequested() override { return abort; }
    bool IsStopRequested() override { return stop; }
    // Records the pause before calling onPause, so the callback can count the current one, and
    // looks at the flags afterwards, so a request made in the callback already shows in the
    // result. False tells the script to stop waiting.
    bool Pause(uint32_t ms) override
    {
        pauses.push_back(ms);
        // Calling an empty std::function throws, and most tests set no callback.
        if (onPause)
            onPause(*this);
        return !abort && !stop;
    }

    std::vector<uint32_t> SentIds() const
    {
        std::vector<uint32_t> ids;
        for (const Words& words : sent)
            ids.push_back(words[0]);
        return ids;
    }
};

// The engine calls a script makes, with their arguments and settable
// results.
class FakeEngine final : public FakeJixBackend {
public:
    // One recorded engine call. Arguments that an operation lacks stay 0, so expected values can
    // leave them out and still compare equal field by field.
    struct Call {
        std::string op;
        uint32_t a = 0;
        uint32_t b = 0;
        uint64_t value = 0;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    JixResult setParamResult = RVAL_OK;
    JixResult setParamExResult = RVAL_OK;
    JixResult setSignalResult = RVAL_OK;
    JixResult headPowerResult = RVAL_OK;
    JixResult encoderResult = RVAL_OK;
    uint32_t busyAnswers = 0;  // JixIsBusy answers busy this many times
    // When false, GetPrinterStatus returns null, as if the engine had nothing to report yet.
    bool hasStatus = true;
    PrinterStatus status{};

    size_t Count(const std::string& op) const
    {
        return std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.op == op; });
    }

    void Abort() override { calls.push_back({"Abort"}); }
    uint32_t IsBusy() override
    {
        calls.push_back({"IsBusy"});
        // Idle is answered with a nonzero value whose low byte is 0. Code that tested the whole
        // word would take it for busy and keep waiting.
        if (busyAnswers == 0)
            return 0x100;  // only the low byte tells busy
        --busyAnswers;
        return 1;
    }
    const PrinterStatus* GetPrinterStatus() override
    {
        calls.push_back({"GetPrinterStatus"});
        return hasStatus ? &status : nullptr;
    }
    JixResult SetHeadPower(uint32_t on) override
    {
        calls.push_back({"SetHeadPower", on});
        return headPowerResult;
    }
    JixResult SetParam(uint32_t id, uint32_t value) override
    {
        calls.push_back({"SetParam", id, value});
        return setParamResult;
    }
    JixResult SetSignal(uint32_t id, uint32_t value) override
    {
        calls.push_back({"SetSignal", id, value});
        return setSignalResult;
    }
    JixResult SetParamEx(uint32_t address, uint32_t id, uint64_t value) override
    {
        calls.push_back({"SetParamEx", address, id, value});
        return setParamExResult;
    }
    JixResult UpdateEncoderResolution() override
    {
        calls.push_back({"UpdateEncoderResolution"});
        return encoderResult;
    }
};

// Empties the log and returns the lines without their leading stamp, so that they compare equal
// whatever the time. Results other than Line and Nothing add no text, and the loop carries on
// until the log reports Nothing.
std::vector<std::string> DrainLog()
{
    std::vector<std::string> lines;
    char buffer[CLogBase::kLineSize];
    for (;;) {
        const CLogBase::Take take = CLogBase::Instance().TakeLine(buffer);
        if (take == CLogBase::Take::Nothing)
            return lines;
        if (take == CLogBase::Take::Line)
            lines.emplace_back(buffer + CLogBase::kStampLength);
    }
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// `expected` appears in `lines` as consecutive lines.
bool ContainsRun(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    return std::search(lines.begin(), lines.end(), expected.begin(), expected.end()) != lines.end();
}

// 64 pixels wide and 8 rows high; the image buffer test relies on both numbers.
const std::string kHalves = "halves-64x8-grey8.bmp";

// Gives each test its own folder, engine and control object, and a log without lines from before.
// Run writes the text to a file, executes it and keeps the log and error count of that run for the
// checks.
class CommandScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/probix-script-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previous_ = JixInstallBackend(engine_);
        CLogBase::Instance().Start();
        // The log is one shared instance, and lines left by an earlier test would otherwise show
        // up in the first run's log.
        DrainLog();
    }
    void TearDown() override
    {
        Printer::Destroy();  // while the fake engine still answers
        JixInstallBackend(previous_);
        // The overload with an error code does not throw, so a failed removal cannot turn into a
        // test failure.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string WriteScript(const std::string& text, const std::string& name = "script.txt")
    {
        const fs::path path = dir_ / name;
        // Binary mode keeps the \r\n of a test as written. The unnamed stream closes at the end of
        // the statement, so the text is in the file before a script opens it.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // A fixture image in the script's folder.
    void CopyImage(const std::string& fixture, const std::string& as)
    {
        // copy_file throws when the target exists, so a test can use a name only once.
        fs::copy_file(fs::path(PROBIX_FIXTURES) / fixture, dir_ / as);
    }

    bool Run(const std::string& text, uint32_t bpp = 1)
    {
        return RunFile(WriteScript(text), bpp);
    }
    bool RunFile(const std::string& path, uint32_t bpp = 1)
    {
        // A new script object for each run gives fresh job ids, loops and error count, while ctrl_
        // and engine_ carry over. Tests that run twice and compare recordings must clear them in
        // between.
        CommandScript script(path, bpp, ctrl_);
        const bool result = script.Run();
        errors_ = script.ErrorCount();
        log_ = DrainLog();
        return result;
    }

    // The log ends with the error marker and `message`, and no completion.
    void ExpectScriptError(const std::string& message)
    {
        // An ASSERT in a helper leaves only the helper; the calling test goes on. Here it protects
        // the index of the last but one line.
        ASSERT_GE(log_.size(), 2u);
        EXPECT_EQ(log_[log_.size() - 2], "*** SCRIPT ERROR");
        EXPECT_EQ(log_.back(), message);
        EXPECT_FALSE(Contains(log_, "Script complete"));
        EXPECT_EQ(errors_, 1u);
    }

    fs::path dir_;
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    std::shared_ptr<JixBackend> previous_;
    FakeScriptCtrl ctrl_;
    std::vector<std::string> log_;
    uint32_t errors_ = 0;  // ErrorCount() of the last run
};

}  // namespace

// ------------------------------------------------------------- line splitting

struct NumberCase {
    const char* text;
    int32_t value;
};
// gtest finds this by argument type and uses it in failure messages and parameter listings;
// without it the struct would be shown as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ScriptNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ScriptNumberTest, LeadingSignedDecimalElseZero)
{
    EXPECT_EQ(ScriptNumber(GetParam().text), GetParam().value) << GetParam().text;
}

// Reading stops at the first character that does not belong to the number, so 12abc is 12 and 0x10
// is 0. Leading blanks are skipped, and values beyond the int32 range end at its limits instead of
// wrapping.
INSTANTIATE_TEST_SUITE_P(Numbers, ScriptNumberTest,
                         ::testing::Values(NumberCase{"42", 42}, NumberCase{"-7", -7}, NumberCase{"+5", 5},
                                           NumberCase{"12abc", 12}, NumberCase{"abc", 0}, NumberCase{"", 0},
                                           NumberCase{"-", 0}, NumberCase{"0x10", 0}, NumberCase{" \t9 ", 9},
                                           NumberCase{"2147483647", INT32_MAX}, NumberCase{"2147483648", INT32_MAX},
                                           NumberCase{"-2147483648", INT32_MIN},
                                           NumberCase{"99999999999999999999", INT32_MAX},
                                           NumberCase{"-99999999999999999999", INT32_MIN}));

TEST(ScriptLineTest, SplitsTrimsAndCountsFields)
{
    // Runs of commas count as one separator, so empty fields vanish: the arguments are
    // CCP_BITS_PER_PIXEL, 1, 2, 3 and 4, and the text after the semicolon is dropped. Arguments
    // are numbered from 1.
    const ScriptLine line = ScriptLine::Parse(" \tSetParam ,, CCP_BITS_PER_PIXEL\t,1,,,2 ,3,4 ; 5,6\n");
    EXPECT_TRUE(line.hasFields);
    EXPECT_EQ(line.command, "SetParam");
    ASSERT_EQ(line.argCount, 5u);
    EXPECT_EQ(line.Arg(1), "CCP_BITS_PER_PIXEL");
    EXPECT_EQ(line.Value(1), 0);
    EXPECT_EQ(line.Arg(2), "1");
    EXPECT_EQ(line.Value(5), 4);
    // Asking past the last argument is allowed and gives an empty text and the value 0.
    EXPECT_EQ(line.Arg(6), "");
    EXPECT_EQ(line.Value(6), 0);
}

// The surplus is dropped without an error, so a command cannot notice an eighth argument; the
// SETPARAMEX row ending in 99 depends on this.
TEST(ScriptLineTest, KeepsSevenArgumentsAndIgnoresTheRest)
{
    const ScriptLine line = ScriptLine::Parse("X,1,2,3,4,5,6,7,8,9\r\n");
    EXPECT_EQ(line.argCount, 7u);
    EXPECT_EQ(line.Value(7), 7);
}

// Tells two kinds of empty line apart. Without any field a line is skipped, but blanks count as a
// field and trim to an empty command, which the run later rejects as not recognised.
TEST(ScriptLineTest, LinesWithoutFieldsAndBlankCommands)
{
    for (const char* text : {"", "\n", "; only a comment\n", ",,,\r\n", ";"})
        EXPECT_FALSE(ScriptLine::Parse(text).hasFields) << text;
    for (const char* text : {"   \n", " \t ; comment", "  ,5"}) {
        const ScriptLine line = ScriptLine::Parse(text);
        EXPECT_TRUE(line.hasFields) << text;
        EXPECT_EQ(line.command, "") << text;
    }
}

// ------------------------------------------------------------------- running

TEST_F(CommandScriptTest, MissingScriptFailsWithItsErrorNumber)
{
    const std::string path = (dir_ / "none.txt").string();
    EXPECT_FALSE(RunFile(path));
    // 2 is ENOENT. The comparison covers the whole log, so neither the error marker nor a
    // completion line may appear for a script that does not open.
    EXPECT_EQ(log_, std::vector<std::string>{"Failed to open script " + path + " err=2"});
}

TEST_F(CommandScriptTest, BlankLinesAndCommentsAreSkippedAndTheEndCompletes)
{
    // Also shows that commands match in either case, and that surrounding blanks and \r\n line
    // ends do not matter.
    EXPECT_TRUE(Run("\n; a comment\n,,,\n\t ENDJOB \t; end\r\nendjob\r\n"));
    EXPECT_EQ(ctrl_.SentIds(), (std::vector<uint32_t>{PCMD_ENDJOB, PCMD_ENDJOB}));
    EXPECT_EQ(log_, std::vector<std::string>{"Script complete"});
}

struct UnrecognisedCase {
    const char* text;
    const char* message;
};
void PrintTo(const UnrecognisedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class UnrecognisedCommandTest : public CommandScriptTest,
                                public ::testing::WithParamInterface<UnrecognisedCase> {};

// The message quotes the command alone, so FOO,1 is reported as 'FOO'. Unlike an image that cannot
// be loaded, an unknown command ends the run with false.
TEST_P(UnrecognisedCommandTest, EndsTheRunWithTheCommandAsWritten)
{
    EXPECT_FALSE(Run(std::string(GetParam().text) + "\nENDJOB\n"));
    ExpectScriptError(GetParam().message);
    EXPECT_TRUE(ctrl_.sent.empty()) << "nothing after the error runs";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UnrecognisedCommandTest,
    ::testing::Values(UnrecognisedCase{"FOO,1", "Incorrect format:  'FOO' command not recognised"},
                      UnrecognisedCase{"   ", "Incorrect format:  '' command not recognised"},
                      UnrecognisedCase{"  ; comment", "Incorrect format:  '' command not recognised"},
                      UnrecognisedCase{"END JOB", "Incorrect format:  'END JOB' command not recognised"},
                      // Script text is never a log format.
                      UnrecognisedCase{"%s%n%x", "Incorrect format:  '%s%n%x' command not recognised"}));

TEST_F(CommandScriptTest, ALongLineIsReadIn511CharacterPieces)
{
    // Exactly 511 characters: the next command is a line of its own.
    std::string piece = "ENDJOB;";
    // The semicolon turns the padding into a comment, so the piece still runs as a plain ENDJOB
    // however long it is.
    piece.resize(CommandScript::kMaxReadLength, 'x');
    EXPECT_TRUE(Run(piece + "SETHEADPWR,1\n"));
    EXPECT_EQ(ctrl_.SentIds(), std::vector<uint32_t>{PCMD_ENDJOB});
    EXPECT_EQ(engine_->calls, (std::vector<FakeEngine::Call>{{"SetHeadPower", 1}}));

    // One character less: the piece ends one character into the command.
    piece.resize(CommandScript::kMaxReadLength - 1);
    // The first piece now has room for the S, which disappears into the comment, and the next
    // piece starts with ETHEADPWR.
    EXPECT_FALSE(Run(piece + "SETHEADPWR,1\n"));
    ExpectScriptError("Incorrect format:  'ETHEADPWR' command not recognised");
}

TEST_F(CommandScriptTest, AnOverlongCommandIsCutInTheLogNotLost)
{
    EXPECT_FALSE(Run(std::string(600, 'Q') + "\n"));
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_[log_.size() - 2], "*** SCRIPT ERROR");
    // rfind with position 0 only tests whether the line begins with this text. Where the message
    // is cut is left open.
    EXPECT_EQ(log_.back().rfind("Incorrect format:  'QQQ", 0), 0u);
}

// The request is noticed before the first command runs, yet the run counts as complete and returns
// true.
TEST_F(CommandScriptTest, AbortBeforeALineCompletesTheRun)
{
    ctrl_.abort = true;
    EXPECT_TRUE(Run("ENDJOB\n"));
    EXPECT_TRUE(ctrl_.sent.empty());
    EXPECT_EQ(log_, std::vector<std::string>{"Script complete"});
}

TEST_F(CommandScriptTest, AStopOfThePrintThreadEndsTheRunLikeAnAbort)
{
    ctrl_.onPause = [](FakeScriptCtrl& c) { c.stop = true; };
    EXPECT_TRUE(Run("WAIT,500\nENDJOB\n"));
    EXPECT_TRUE(ctrl_.sent.empty());
    EXPECT_EQ(log_, (std::vector<std::string>{"Sleeping for 500 ms", "Script complete"}));
}

// ------------------------------------------------------------ jobs, documents

TEST_F(CommandScriptTest, EachStartJobTakesTheNextJobIdAndRestartsDocumentIds)
{
    CopyImage(kHalves, "h.bmp");
    EXPECT_TRUE(Run("STARTJOB,JT_FIFO,RES_HIGH,3507\n"
                    "IMAGE,1,0,0,h.bmp\nENDDOC\n"
                    "IMAGE,1,0,0,h.bmp\nENDDOC\n"
                    "startjob, jt_scan , res_low ,100\n"
                    "IMAGE,1,0,0,h.bmp\nENDDOC\n"
                    "ENDJOB\n"));
    // Twelve buffers: two job starts, three documents of start, image and end, and the job end.
    // The size is asserted because the checks below index up to 11.
    ASSERT_EQ(ctrl_.sent.size(), 12u);
    EXPECT_EQ(ctrl_.sent[0], WordsOf(CommandBuffer::StartJob(0, JT_FIFO, RES_HIGH, 3507)));
    EXPECT_EQ(ctrl_.sent[1], WordsOf(CommandBuffer::StartFdoc(1000)));
    EXPECT_EQ(ctrl_.sent[4], WordsOf(CommandBuffer::StartFdoc(1001)));
    EXPECT_EQ(ctrl_.sent[7], WordsOf(CommandBuffer::StartJob(1, JT_SCAN, RES_LOW, 100)));
    EXPECT_EQ(ctrl_.sent[8], WordsOf(CommandBuffer::StartFdoc(1000)));
    EXPECT_EQ(ctrl_.sent[11], WordsOf(CommandBuffer::EndJob()));
}

TEST_F(CommandScriptTest, StartJobChecksItsArguments)
{
    const std::string format =
        "Format is:  STARTJOB,<JT_PRELOAD/JT_FIFO/JT_MIXED/JT_SCAN>,<RES_HIGH/RES_MED/RES_LOW>,<docWidth>";
    // The last row gives numbers where names are expected, and these are refused. The lines have
    // no line end, so the last line of a file must be read without one as well.
    for (const char* line : {"STARTJOB,JT_FIFO,RES_HIGH", "STARTJOB,JT_FIFO,RES_HIGH,1,2", "STARTJOB,JT_FAST,RES_HIGH,1",
                             "STARTJOB,JT_FIFO,RES_ULTRA,1", "STARTJOB,2,1,100"}) {
        EXPECT_FALSE(Run(line)) << line;
        ExpectScriptError(format);
    }
    EXPECT_TRUE(ctrl_.sent.empty());
}

struct KindCase {
    const char* before;  // lines before the first IMAGE
    Words header;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << '"' << c.before << '"'; }

class DocumentKindTest : public CommandScriptTest, public ::testing::WithParamInterface<KindCase> {};

// The kind commands send nothing by themselves. Images are collected until ENDDOC, which then
// sends the document start, the images in order and the end, and empties the collection for the
// next document.
TEST_P(DocumentKindTest, EndDocFramesTheImagesByTheKindAndKeepsIt)
{
    CopyImage(kHalves, "h.bmp");
    EXPECT_TRUE(Run(std::string(GetParam().before) + "IMAGE,1,0,0,h.bmp\nIMAGE,2,0,0,h.bmp\nENDDOC\n"
                                                     "IMAGE,3,0,0,h.bmp\nENDDOC\n"));
    ASSERT_EQ(ctrl_.sent.size(), 7u);
    EXPECT_EQ(ctrl_.sent[0], GetParam().header);
    EXPECT_EQ(ctrl_.sent[1][0], PCMD_IMAGE);
    EXPECT_EQ(ctrl_.sent[1][2], 1u);
    EXPECT_EQ(ctrl_.sent[2][2], 2u);
    EXPECT_EQ(ctrl_.sent[3], WordsOf(CommandBuffer::EndDoc()));
    // Only the identifier is compared, since a second FIFO document has the id 1001 and its header
    // differs from the first.
    EXPECT_EQ(ctrl_.sent[4][0], GetParam().header[0]) << "the kind stays for the next document";
    EXPECT_EQ(ctrl_.sent[5][2], 3u);
    EXPECT_EQ(ctrl_.sent[6], WordsOf(CommandBuffer::EndDoc()));
}

// A STARTPDOC without a number sends 0 copies, and of two kinds given before an image the later
// one wins.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DocumentKindTest,
    ::testing::Values(KindCase{"", WordsOf(CommandBuffer::StartFdoc(1000))},  // FIFO before any kind
                      KindCase{"STARTPDOC,5\n", WordsOf(CommandBuffer::StartPdoc(5))},
                      KindCase{"STARTPDOC\n", WordsOf(CommandBuffer::StartPdoc(0))},
                      KindCase{"STARTSCAN,SD_FWD\n", WordsOf(CommandBuffer::StartScan(0))},
                      KindCase{"startscan,sd_rev\n", WordsOf(CommandBuffer::StartScan(1))},
                      KindCase{"STARTPDOC,3\nSTARTFDOC\n", WordsOf(CommandBuffer::StartFdoc(1000))}));

TEST_F(CommandScriptTest, StartScanChecksItsDirection)
{
    for (const char* line : {"STARTSCAN", "STARTSCAN,SD_UP", "STARTSCAN,SD_FWD,1"}) {
        EXPECT_FALSE(Run(line)) << line;
        ExpectScriptError("Format is:  STARTSCAN,<SD_FWD/SD_REV>");
    }
}

// Covers both halves: an ENDDOC with nothing collected sends no empty frame, and images still
// collected at the end of the file are dropped without an error.
TEST_F(CommandScriptTest, EndDocWithoutImagesAndAnUnsentDocumentSendNothing)
{
    CopyImage(kHalves, "h.bmp");
    EXPECT_TRUE(Run("ENDDOC\nIMAGE,1,0,0,h.bmp\n"));
    EXPECT_TRUE(ctrl_.sent.empty());
}

TEST_F(CommandScriptTest, ImageBufferCarriesPlanePositionAndTheRunsBitsPerPixel)
{
    CopyImage(kHalves, "h.bmp");
    EXPECT_TRUE(Run("IMAGE,2,10,20,h.bmp\nENDDOC\n", 8));
    ASSERT_EQ(ctrl_.sent.size(), 3u);
    const Words& image = ctrl_.sent[1];
    ASSERT_GE(image.size(), 6u);
    EXPECT_EQ(image[0], PCMD_IMAGE);
    EXPECT_EQ(image[2], 2u);   // plane
    EXPECT_EQ(image[3], 10u);  // x
    EXPECT_EQ(image[4], 20u);  // y
    EXPECT_EQ(image[5], 64u);  // width
    // At 8 bpp four pixels share a word, so a row takes 16. With 8 rows and 4 parameters, word 1
    // is 132.
    EXPECT_EQ(image[1], 4u + 8 * 16) << "64 pixels at 8 bpp are 16 words a row";
}

// The 33rd image is left out and the run still succeeds. Planes are numbered from 1, so sent[32]
// carrying plane 32 shows that the first 32 were kept, between one start and one end.
TEST_F(CommandScriptTest, ADocumentHoldsAtMost32Images)
{
    CopyImage(kHalves, "h.bmp");
    std::string text;
    for (int i = 1; i <= 33; ++i)
        text += "IMAGE," + std::to_string(i) + ",0,0,h.bmp\n";
    EXPECT_TRUE(Run(text + "ENDDOC\n"));
    ASSERT_EQ(ctrl_.sent.size(), 34u);
    EXPECT_EQ(ctrl_.sent[32][2], 32u);
    EXPECT_EQ(ctrl_.sent[33][0], PCMD_ENDDOC);
}

TEST_F(CommandScriptTest, QuotedImageNamesAreFoundInTheScriptsFolder)
{
    CopyImage(kHalves, "halves.bmp");
    // Quotes of either kind are removed, also when one pair is nested in the other.
    const std::string script = WriteScript("IMAGE,1,0,0,\"halves.bmp\"\nIMAGE,1,0,0,'halves.bmp'\n"
                                           "IMAGE,1,0,0,\"'halves.bmp'\"\nENDDOC\n");
    // The working directory belongs to the whole process, so it is restored before any check;
    // otherwise other tests that use relative paths would be affected.
    const fs::path cwd = fs::current_path();
    fs::current_path("/");  // the name does not open as written
    const bool ok = RunFile(script);
    fs::current_path(cwd);
    EXPECT_TRUE(ok);
    const std::string opened = "Opened image file '" + (dir_ / "halves.bmp").string() + "'";
    EXPECT_EQ(std::count(log_.begin(), log_.end(), opened), 3);
    EXPECT_EQ(ctrl_.sent.size(), 5u);
}

// The name is tried as written before the script's folder is considered, and the log then shows it
// without a folder in front.
TEST_F(CommandScriptTest, AnImageNameThatOpensAsWrittenIsUsedUnchanged)
{
    const std::string fixture = (fs::path(PROBIX_FIXTURES) / kHalves).string();
    EXPECT_TRUE(Run("IMAGE,1,0,0,\"" + fixture + "\"\nENDDOC\n"));
    EXPECT_TRUE(Contains(log_, "Opened image file '" + fixture + "'"));
    EXPECT_EQ(ctrl_.sent.size(), 3u);
}

// An abort that arrives while an image loads ends the load; that is no error
// of the script's, and the run ends before the next line.
TEST_F(CommandScriptTest, AnImageLoadEndedByAnAbortIsNoScriptError)
{
    CopyImage("page-a4-3507x2480-g4.tif", "page.tif");
    // Declared before the guard because the callback refers to it and must not outlive it.
    int looks = 0;
    ScopedImageLoadCancel cancel([&] {
        // The user asks for the abort while the rows are being read.
        if (++looks == 2)
            ctrl_.abort = true;
        return ctrl_.abort;
    });
    EXPECT_TRUE(Run("IMAGE,1,0,0,page.tif\nENDDOC\nENDJOB\n"));
    // The first look answers false and lets the load go on. A second look shows that the callback
    // is asked again during loading, not just once beforehand.
    EXPECT_GE(looks, 2);
    EXPECT_EQ(errors_, 0u);
    EXPECT_FALSE(Contains(log_, "*** SCRIPT ERROR"));
    EXPECT_TRUE(Contains(log_, "Loading image file 'page.tif' stopped"));
    EXPECT_EQ(log_.back(), "Script complete");
    EXPECT_TRUE(ctrl_.sent.empty());
}

// A bad image costs only itself: the run goes on and returns true, so callers have to look at
// ErrorCount to learn of it. Messages repeat the name as written, quotes and percent signs
// included.
TEST_F(CommandScriptTest, AnImageThatCannotBeLoadedIsReportedAndTheRunGoesOn)
{
    CopyImage("not-an-image.bmp", "bad.bmp");
    CopyImage(kHalves, "h.bmp");
    EXPECT_TRUE(Run("IMAGE,1,0,0,\"missing.bmp\"\nIMAGE,1,0,0,bad.bmp\nIMAGE,1,0,0,%s%n.bmp\n"
                    "IMAGE,1,0,0,\"\"\nENDDOC\nENDJOB\n"));
    EXPECT_TRUE(ContainsRun(log_, {"*** SCRIPT ERROR", "Cannot open image file '\"missing.bmp\"'"}));
    EXPECT_TRUE(ContainsRun(log_, {"*** SCRIPT ERROR", "Cannot open image file 'bad.bmp'"}));
    EXPECT_TRUE(ContainsRun(log_, {"*** SCRIPT ERROR", "Cannot open image file '%s%n.bmp'"}));
    EXPECT_TRUE(ContainsRun(log_, {"*** SCRIPT ERROR", "Cannot open image file '\"\"'"}));
    EXPECT_EQ(ctrl_.SentIds(), std::vector<uint32_t>{PCMD_ENDJOB}) << "no document was built";
    EXPECT_EQ(log_.back(), "Script complete");
    EXPECT_EQ(errors_, 4u) << "the run went on, but each image is an error of the run";

    // A bits-per-pixel value that no image can have.
    EXPECT_TRUE(Run("IMAGE,1,0,0,h.bmp\n", 5));
    EXPECT_TRUE(ContainsRun(log_, {"*** SCRIPT ERROR", "Cannot open image file 'h.bmp'"}));
}

TEST_F(CommandScriptTest, ImageNeedsFourArguments)
{
    EXPECT_FALSE(Run("IMAGE,1,0,h.bmp\n"));
    ExpectScriptError("Format is:  IMAGE,<plane>,<xstart>,<ytop>,<filename>");
}

// --------------------------------------------------------------------- loops

TEST_F(CommandScriptTest, LoopCountTwoSendsThreeDocuments)
{
    CopyImage(kHalves, "h.bmp");
    EXPECT_TRUE(Run("LOOP,2\nIMAGE,1,0,0,h.bmp\nENDDOC\nENDLOOP\n"));
    EXPECT_EQ(ctrl_.SentIds(), (std::vector<uint32_t>{PCMD_STARTFDOC, PCMD_IMAGE, PCMD_ENDDOC, PCMD_STARTFDOC,
                                                      PCMD_IMAGE, PCMD_ENDDOC, PCMD_STARTFDOC, PCMD_IMAGE,
                                                      PCMD_ENDDOC}));
    EXPECT_EQ(ctrl_.sent[0][2], 1000u);
    EXPECT_EQ(ctrl_.sent[3][2], 1001u);
    EXPECT_EQ(ctrl_.sent[6][2], 1002u);
}

struct LoopCase {
    const char* text;
    size_t endJobs;     // sent by the outer body
    size_t headPowers;  // SETHEADPWR calls of the inner body
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class LoopTest : public CommandScriptTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTest, BodyRunsCountPlusOneTimesAtLeastOnce)
{
    EXPECT_TRUE(Run(GetParam().text));
    EXPECT_EQ(ctrl_.sent.size(), GetParam().endJobs);
    EXPECT_EQ(engine_->Count("SetHeadPower"), GetParam().headPowers);
}

// In the first nested case the outer body runs twice and the inner one three times per pass, which
// makes 6 calls; the inner count starts anew each time the outer loop comes round. Zero and
// negative counts still give one pass.
INSTANTIATE_TEST_SUITE_P(
    Counts, LoopTest,
    ::testing::Values(LoopCase{"LOOP,0\nENDJOB\nENDLOOP\n", 1, 0}, LoopCase{"LOOP,-3\nENDJOB\nENDLOOP\n", 1, 0},
                      LoopCase{"loop,4\nENDJOB\nendloop\n", 5, 0},
                      LoopCase{"LOOP,1\nENDJOB\nLOOP,2\nSETHEADPWR,1\nENDLOOP\nENDLOOP\n", 2, 6},
                      LoopCase{"LOOP,2\nLOOP,0\nSETHEADPWR,1\nENDLOOP\nENDJOB\nENDLOOP\n", 3, 3},
                      // Still open at the end of the file: discarded.
                      LoopCase{"LOOP,3\nENDJOB\n", 1, 0}));

TEST_F(CommandScriptTest, LoopErrors)
{
    EXPECT_FALSE(Run("ENDLOOP\n"));
    ExpectScriptError("Unexpected ENDLOOP");
    // The first ENDLOOP closes the loop after its second pass, so the next one has no loop left to
    // belong to.
    EXPECT_FALSE(Run("LOOP,1\nENDLOOP\nENDLOOP\n"));
    ExpectScriptError("Unexpected ENDLOOP");
    for (const char* line : {"LOOP", "LOOP,1,2"}) {
        EXPECT_FALSE(Run(line)) << line;
        ExpectScriptError("Format is:  LOOP,<count>");
    }
}

// --------------------------------------------------------------------- waits

struct WaitCase {
    const char* line;
    bool ok;
    std::vector<std::string> log;  // the whole log of the run
    std::vector<uint32_t> pauses;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class WaitTest : public CommandScriptTest, public ::testing::WithParamInterface<WaitCase> {};

// Compares the whole log and all pauses, so a refused wait must not have paused at all.
TEST_P(WaitTest, TimesRangesAndErrors)
{
    EXPECT_EQ(Run(GetParam().line), GetParam().ok);
    EXPECT_EQ(log_, GetParam().log);
    EXPECT_EQ(ctrl_.pauses, GetParam().pauses);
}

const char* const kWaitFormat = "Format is:  WAIT,<ms> or WAIT,<ms_min>,<ms_max> or WAIT,<state>";

// A single argument is either a time or a state name. ScriptNumber gives 0 for 0 and BUSY alike,
// and both end up as unknown printer states. Times may go up to 10000 ms, and a negative one gets
// the same message as one that is too large. In a range, 0 is allowed as lower bound and both
// bounds may be equal.
INSTANTIATE_TEST_SUITE_P(
    Forms, WaitTest,
    ::testing::Values(
        WaitCase{"WAIT,250", true, {"Sleeping for 250 ms", "Script complete"}, {250}},
        WaitCase{"wait,10000", true, {"Sleeping for 10000 ms", "Script complete"}, {10000}},
        WaitCase{"WAIT,10001", false, {"*** SCRIPT ERROR", "Wait 10001ms too large"}, {}},
        WaitCase{"WAIT,-1", false, {"*** SCRIPT ERROR", "Wait -1ms too large"}, {}},
        WaitCase{"WAIT,0", false, {"*** SCRIPT ERROR", "Invalid printer state '0'"}, {}},
        WaitCase{"WAIT,BUSY", false, {"*** SCRIPT ERROR", "Invalid printer state 'BUSY'"}, {}},
        WaitCase{"WAIT,%s%n", false, {"*** SCRIPT ERROR", "Invalid printer state '%s%n'"}, {}},
        WaitCase{"WAIT,100,100", true, {"Sleeping for 100 ms", "Script complete"}, {100}},
        WaitCase{"WAIT,200,100", false, {"*** SCRIPT ERROR", "Wait range [200,100]ms incorrect"}, {}},
        WaitCase{"WAIT,0,10001", false, {"*** SCRIPT ERROR", "Wait range [0,10001]ms incorrect"}, {}},
        WaitCase{"WAIT,-5,10", false, {"*** SCRIPT ERROR", "Wait range [-5,10]ms incorrect"}, {}},
        WaitCase{"WAIT", false, {"*** SCRIPT ERROR", kWaitFormat}, {}},
        WaitCase{"WAIT,1,2,3", false, {"*** SCRIPT ERROR", kWaitFormat}, {}}));

TEST_F(CommandScriptTest, RangedWaitStaysInItsBoundsAndRepeatsPerRun)
{
    const std::string text = "WAIT,0,10000\nWAIT,0,10000\nWAIT,0,10000\nWAIT,9999,10000\n";
    EXPECT_TRUE(Run(text));
    const std::vector<uint32_t> first = ctrl_.pauses;
    ASSERT_EQ(first.size(), 4u);
    for (uint32_t ms : first)
        EXPECT_LE(ms, 10000u);
    EXPECT_GE(first[3], 9999u);
    // Cannot fail by chance: the generator starts from the same point in each run, as the second
    // half of the test shows.
    EXPECT_NE(first[0], first[1]) << "successive waits differ";
    EXPECT_TRUE(Contains(log_, "Sleeping for " + std::to_string(first[0]) + " ms"));

    // Without this the second run would append to the first four pauses and the comparison would
    // fail.
    ctrl_.pauses.clear();
    EXPECT_TRUE(Run(text));
    EXPECT_EQ(ctrl_.pauses, first) << "every run starts the generator afresh";
}

TEST(RangedWaitTest, BothBoundsCanOccur)
{
    EXPECT_EQ(CommandScript::RangedWaitMs(100, 100, CommandScript::kRandomMax), 100u);
    EXPECT_EQ(CommandScript::RangedWaitMs(0, 10000, 0), 0u);
    EXPECT_EQ(CommandScript::RangedWaitMs(0, 10000, CommandScript::kRandomMax), 10000u);
    // Half of the largest draw lands just under the middle of the span of 100, so the wait is 200
    // + 49.
    EXPECT_EQ(CommandScript::RangedWaitMs(200, 300, CommandScript::kRandomMax / 2), 249u);
}

TEST_F(CommandScriptTest, AnAbortCutsATimedWaitShortAndEndsTheRun)
{
    ctrl_.onPause = [](FakeScriptCtrl& c) { c.abort = true; };
    EXPECT_TRUE(Run("WAIT,5000\nENDJOB\n"));
    EXPECT_TRUE(ctrl_.sent.empty());
    EXPECT_EQ(log_, (std::vector<std::string>{"Sleeping for 5000 ms", "Script complete"}));
}

TEST_F(CommandScriptTest, WaitForAPrinterStatePollsUntilTheEngineReportsIt)
{
    engine_->status.printerState = PS_PRINTING;
    // The state changes during the third pause. The script pauses 1000 ms, looks, then looks again
    // after each 100 ms, which gives three pauses and three status reads. The state name matches
    // in any case and is logged as written.
    ctrl_.onPause = [this](FakeScriptCtrl& c) {
        if (c.pauses.size() == 3)
            engine_->status.printerState = PS_IDLE;
    };
    EXPECT_TRUE(Run("WAIT,idle\nENDJOB\n"));
    EXPECT_EQ(ctrl_.pauses, (std::vector<uint32_t>{1000, 100, 100}));
    EXPECT_EQ(engine_->Count("GetPrinterStatus"), 3u);
    EXPECT_EQ(log_, (std::vector<std::string>{"Waiting for printer 'idle'", "... wait complete", "Script complete"}));
    EXPECT_EQ(ctrl_.SentIds(), std::vector<uint32_t>{PCMD_ENDJOB});

    engine_->status.printerState = PS_READY;
    // The old callback would set the state to idle again on a third pause. The recorded pauses are
    // cleared as well, so that the count starts from zero.
    ctrl_.onPause = nullptr;
    ctrl_.pauses.clear();
    EXPECT_TRUE(Run("WAIT,READY\n"));
    // Even a state that is already reached costs the first pause of 1000 ms.
    EXPECT_EQ(ctrl_.pauses, std::vector<uint32_t>{1000});
    EXPECT_TRUE(Contains(log_, "... wait complete"));
}

struct StateAbortCase {
    const char* line;
    bool hasStatus;
    bool stop;  // the print thread is asked to stop rather than the script aborted
};
void PrintTo(const StateAbortCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class StateWaitAbortTest : public CommandScriptTest, public ::testing::WithParamInterface<StateAbortCase> {};

// Differs from a timed wait, where an abort still leads to Script complete and true. A state wait
// that is cut short returns false, yet logs no script error.
TEST_P(StateWaitAbortTest, EndsTheRunWithoutAnError)
{
    engine_->hasStatus = GetParam().hasStatus;
    engine_->status.printerState = PS_PRINTING;
    const bool stop = GetParam().stop;
    ctrl_.onPause = [stop](FakeScriptCtrl& c) {
        // The conditional yields one of the two flags itself, so the assignment sets the flag that
        // the case asks for. Acting on the second pause means that the first status read has
        // already failed to match.
        if (c.pauses.size() == 2)
            (stop ? c.stop : c.abort) = true;
    };
    EXPECT_FALSE(Run(std::string(GetParam().line) + "\nENDJOB\n"));
    EXPECT_EQ(log_.back(), "... wait aborted");
    EXPECT_FALSE(Contains(log_, "*** SCRIPT ERROR"));
    EXPECT_FALSE(Contains(log_, "Script complete"));
    EXPECT_TRUE(ctrl_.sent.empty());
}

// The row without a status shows that a null status is not an error: the script keeps polling
// until the abort.
INSTANTIATE_TEST_SUITE_P(States, StateWaitAbortTest,
                         ::testing::Values(StateAbortCase{"WAIT,IDLE", true, false},
                                           StateAbortCase{"WAIT,READY", true, false},
                                           StateAbortCase{"WAIT,READY", false, false},
                                           StateAbortCase{"WAIT,IDLE", true, true}));

// ---------------------------------------------------------------- the engine

struct EngineCase {
    const char* line;
    FakeEngine::Call call;
};
void PrintTo(const EngineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class EngineCallTest : public CommandScriptTest, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EngineCallTest, BuildsIdentifiersFromTheArgumentsLowBytes)
{
    EXPECT_TRUE(Run(GetParam().line));
    // The full list is compared, so a command may not make any additional engine call.
    EXPECT_EQ(engine_->calls, std::vector<FakeEngine::Call>{GetParam().call});
    EXPECT_EQ(log_, std::vector<std::string>{"Script complete"});
}

// Parts of an identifier keep only their low byte: 294 is 0x126 and gives 0x26, which is 38, and
// 257 gives 1. SETPARAM packs its numbers in reverse, so 1,2,3 becomes 0x030201 above the
// parameter byte. SETSIGNAL puts the third argument first: 1,2,3,4 becomes 0x03010204. In
// SETPARAMEX the id 300 stays whole, and the last two arguments form the low and high halves of a
// 64-bit value, so -1 and 7 give 0x00000007FFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Calls, EngineCallTest,
    ::testing::Values(
        EngineCase{"setparam,CCP_BITS_PER_PIXEL,1,2,3,8", {"SetParam", 0x03020126, 8}},
        EngineCase{"SETPARAM,ccp_bits_per_pixel,1,2,3,8", {"SetParam", 0x03020126, 8}},
        EngineCase{"SETPARAM,38,1,2,3,8", {"SetParam", 0x03020126, 8}},
        EngineCase{"SETPARAM,294,257,258,259,-1", {"SetParam", 0x03020126, 0xFFFFFFFF}},
        EngineCase{"SETPARAM,CCP_USER_XADJUST,0,0,0,5", {"SetParam", 1, 5}},
        EngineCase{"SETPARAMEX,1,2,3,4,300,-1,7", {"SetParamEx", 0x01020304, 300, 0x00000007FFFFFFFFull}},
        EngineCase{"SETPARAMEX,257,2,3,4,5,6,7,99", {"SetParamEx", 0x01020304, 5, 0x0000000700000006ull}},
        EngineCase{"SETSIGNAL,1,2,3,4,-2", {"SetSignal", 0x03010204, 0xFFFFFFFE}},
        EngineCase{"SETSIGNAL,0x5,2,3,260,1", {"SetSignal", 0x03000204, 1}},
        EngineCase{"SETHEADPWR,,,1", {"SetHeadPower", 1}},
        EngineCase{"UPDATE_ENC_RES", {"UpdateEncoderResolution"}}));

TEST_F(CommandScriptTest, SetParamNameAndFormatErrors)
{
    // Parameter 0 and the unnamed ones cannot be given by name.
    for (const char* name : {"CCP_BOGUS", "0", "CCP_FORCE_DEFAULTS", "%s%n"}) {
        EXPECT_FALSE(Run(std::string("SETPARAM,") + name + ",0,0,0,1\n")) << name;
        ExpectScriptError(std::string("Unknown eCFGPARAM '") + name + "'");
    }
    EXPECT_FALSE(Run("SETPARAM,38,0,0,1\n"));
    ExpectScriptError("Format is:  SETPARAM,<eCFGPARAM>,<hnum>,<pccnum>,<anum>,<value>");
    EXPECT_TRUE(engine_->calls.empty());
}

TEST_F(CommandScriptTest, EngineCommandFormatErrors)
{
    // SETSIGNAL and SETHEADPWR refuse too many arguments as well as too few. For SETPARAMEX only
    // too few can be tested, since the line keeps no more than the seven it needs.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"SETPARAMEX,1,2,3,4,5,6", "Format is:  SETPARAMEX,<PCC>,<HDC>,<head>,<JA>,<id>,<value>,<value_div>"},
        {"SETSIGNAL,1,2,3,4", "Format is:  SETSIGNAL,<PCC>,<HDC>,<xaddr>,<num>,<data>"},
        {"SETSIGNAL,1,2,3,4,5,6", "Format is:  SETSIGNAL,<PCC>,<HDC>,<xaddr>,<num>,<data>"},
        {"SETHEADPWR", "Format is:  SETHEADPWR,<state>"},
        {"SETHEADPWR,1,2", "Format is:  SETHEADPWR,<state>"},
    };
    for (const auto& [line, message] : cases) {
        EXPECT_FALSE(Run(line)) << line;
        ExpectScriptError(message);
    }
    EXPECT_TRUE(engine_->calls.empty());
}

struct FailureCase {
    const char* line;
    // A pointer to a member, so that a case can name the result to change before any engine object
    // exists; the test applies it to its own engine.
    JixResult FakeEngine::*result;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class LibraryFailureTest : public CommandScriptTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LibraryFailureTest, EndsTheRunWithoutAMessageOfItsOwn)
{
    (*engine_).*(GetParam().result) = RVAL_FAULT;
    EXPECT_FALSE(Run(std::string(GetParam().line) + "\nENDJOB\n"));
    // An empty log means that the run ended with neither the error marker nor a completion line,
    // so the return value is the only sign of the failure.
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(ctrl_.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Results, LibraryFailureTest,
                         ::testing::Values(FailureCase{"SETPARAMEX,1,2,3,4,5,6,7", &FakeEngine::setParamExResult},
                                           FailureCase{"SETSIGNAL,1,2,3,4,5", &FakeEngine::setSignalResult},
                                           FailureCase{"SETHEADPWR,1", &FakeEngine::headPowerResult},
                                           FailureCase{"UPDATE_ENC_RES", &FakeEngine::encoderResult}));

// SETPARAM is the exception among the engine commands: the same fault that ends a run for the
// others is ignored here, and the next line still runs.
TEST_F(CommandScriptTest, SetParamResultIsNotChecked)
{
    engine_->setParamResult = RVAL_FAULT;
    EXPECT_TRUE(Run("SETPARAM,38,0,0,0,2\nENDJOB\n"));
    EXPECT_EQ(ctrl_.SentIds(), std::vector<uint32_t>{PCMD_ENDJOB});
}

TEST_F(CommandScriptTest, AbortWaitsUntilTheEngineIsNoLongerBusy)
{
    engine_->busyAnswers = 3;
    EXPECT_TRUE(Run("ABORT\nENDJOB\n"));
    ASSERT_FALSE(engine_->calls.empty());
    EXPECT_EQ(engine_->calls.front().op, "Abort");
    // Three busy answers and the idle one. Pauses of 20 ms come only after a busy answer, hence
    // three of them, and ENDJOB is not sent before the engine is idle.
    EXPECT_EQ(engine_->Count("IsBusy"), 4u);
    EXPECT_EQ(ctrl_.pauses, (std::vector<uint32_t>{20, 20, 20}));
    EXPECT_EQ(ctrl_.SentIds(), std::vector<uint32_t>{PCMD_ENDJOB});
}

TEST_F(CommandScriptTest, AbortStopsWaitingWhenThePrintThreadIsStopped)
{
    // The wait has no limit of its own in this test, so only the stop set in the fifth pause lets
    // it end. The run then finishes as complete, but the next line is not executed.
    engine_->busyAnswers = UINT32_MAX;  // never idle
    ctrl_.onPause = [](FakeScriptCtrl& c) {
        if (c.pauses.size() == 5)
            c.stop = true;
    };
    EXPECT_TRUE(Run("ABORT\nENDJOB\n"));
    EXPECT_EQ(ctrl_.pauses.size(), 5u);
    EXPECT_TRUE(ctrl_.sent.empty());
    EXPECT_EQ(log_, std::vector<std::string>{"Script complete"});
}

// ------------------------------------------------------------------ examples

TEST_F(CommandScriptTest, TheSampleJobRuns)
{
    const std::string sample = std::string(PROBIX_SOURCE_DIR) + "/examples/sample-job.txt";
    EXPECT_TRUE(RunFile(sample));
    EXPECT_EQ(log_.back(), "Script complete");
    EXPECT_FALSE(Contains(log_, "*** SCRIPT ERROR"));
    const std::vector<uint32_t> ids = ctrl_.SentIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), PCMD_STARTJOB);
    EXPECT_EQ(ids.back(), PCMD_ENDJOB);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), PCMD_IMAGE), 3);
}
