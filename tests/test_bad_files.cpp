// Truncated and garbage versions of every kind of file the program opens:
// each is refused with a message that says what could not be read, and
// nothing crashes. The bad files are made here from the good fixtures (cut
// short) and from fixed garbage, so no broken file is kept in the tree.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <zlib.h>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "base/LogBase.h"
#include "engine/CommandBuffer.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "engine/SessionRecording.h"
#include "job/images/TestImage.h"
#include "job/mpc/MpcMessage.h"
#include "job/scripts/CommandScript.h"
#include "job/scripts/IScriptCtrl.h"
#include "pages/EepromDlgText.h"
#include "sim/SimConfig.h"
#include "sim/SimEngine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A fixture that cannot be opened reads as empty, which Cut() reports.
Bytes ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(PROBIX_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The first `keep` parts in `of` of a good file.
std::function<Bytes()> Cut(std::string fixture, size_t keep, size_t of)
{
    // The function runs later, inside the test, so it captures its parameters by value. The
    // fixture is read only then, and a missing one fails just the tests that use it.
    return [=] {
        Bytes bytes = ReadFixture(fixture);
        EXPECT_FALSE(bytes.empty()) << fixture;
        // Multiplying before dividing matters: 1 part in 3 of 1000 bytes is 333, while keep / of
        // on its own would be 0.
        bytes.resize(bytes.size() * keep / of);
        return bytes;
    };
}

// The first `keep` bytes of a text.
std::function<Bytes()> CutText(std::string text, size_t keep)
{
    // A `keep` beyond the end leaves the text whole.
    return [=] { return Text(text.substr(0, keep)); };
}

// Bytes from a fixed seed: the same garbage on every run.
std::function<Bytes()> Garbage(size_t size, uint32_t seed = 17)
{
    return [=] {
        // The generator is made inside the function, so each call starts again from the seed. The
        // standard fixes the sequence of mt19937, so the bytes are the same on every platform too.
        std::mt19937 random(seed);
        Bytes bytes(size);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    };
}

// Garbage behind the first `keep` bytes of a good file (a header that
// promises what does not follow).
std::function<Bytes()> GarbageAfter(std::string fixture, size_t keep)
{
    return [=] {
        Bytes bytes = ReadFixture(fixture);
        // The minimum keeps resize() from lengthening a short fixture with zeros.
        bytes.resize(std::min(bytes.size(), keep));
        const Bytes tail = Garbage(300, 5)();
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
}

// Nested(3) is [[[]]]. The brackets balance, so what remains to be refused is the depth.
std::function<Bytes()> Nested(size_t depth)
{
    return [=] { return Text(std::string(depth, '[') + std::string(depth, ']')); };
}

// The script's side of a print thread that never waits.
class ImmediateCtrl final : public IScriptCtrl {
public:
    JixResult SendCommand(const uint32_t* buffer) override
    {
        const LaneOptions options = MakeLaneOptions(1);
        return JixSendLaneCommand(buffer, &options);
    }
    bool IsBusy() override { return false; }
    // Ends a script that would go on without end: from the 1001st question on, the answer is to
    // abort. The count belongs to the object, so every script needs a fresh one.
    bool IsAbortRequested() override { return ++looks_ > 1000; }
    bool IsStopRequested() override { return false; }
    // Reports the pause as completed at once.
    bool Pause(uint32_t) override { return true; }

private:
    int looks_ = 0;
};

bool AnyContains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Ends each line with a line feed. No lines give an empty text, which a Reader's caller takes to
// mean that the file was accepted, so a refusal without any log line fails the test.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// What the program says when it opens `path` as each kind of file; empty
// when it took the file.
using Reader = std::function<std::string(const std::string& path)>;

std::string ReadImage(const std::string& path)
{
    // The result is dropped on purpose: what was logged earlier must not count as the message for
    // this file.
    TakeLogTexts();
    const std::unique_ptr<TTestImage> image = TTestImage::DrawBitmap(0, path, 1, 1, 0);
    const std::vector<std::string> lines = TakeLogTexts();
    if (image)
        return {};
    // The line has to name the file as well as the failure.
    EXPECT_TRUE(AnyContains(lines, "*** Can't read image " + path + ": ")) << Joined(lines);
    return Joined(lines);
}

// Runs the file as a script against a simulated engine of its own. The backend installed before is
// kept and put back, so one test leaves nothing behind for the next.
std::string ReadScript(const std::string& path)
{
    TakeLogTexts();
    SimConfig config;
    config.timeScale = 0;
    auto engine = std::make_shared<SimEngine>(config);
    const auto previous = JixInstallBackend(engine);
    EXPECT_EQ(JixConnect(), static_cast<JixResult>(RVAL_OK));
    ImmediateCtrl ctrl;
    const bool ran = CommandScript(path, 1, ctrl).Run();
    // A script that stops early may leave a job open, so the job is aborted while this engine is
    // still the installed one.
    JixAbort();
    JixInstallBackend(previous);
    const std::vector<std::string> lines = TakeLogTexts();
    if (ran)
        return {};
    EXPECT_TRUE(AnyContains(lines, "*** SCRIPT ERROR")) << Joined(lines);
    return Joined(lines);
}

// Sends the file as a document of an open FIFO job. The refusal is expected in two places:
// RVAL_NOFILE as the result of the call, and the reason in the engine's log messages.
std::string ReadPdf(const std::string& path)
{
    SimConfig config;
    config.timeScale = 0;
    auto engine = std::make_shared<SimEngine>(config);
    const auto previous = JixInstallBackend(engine);
    EXPECT_EQ(JixConnect(), static_cast<JixResult>(RVAL_OK));
    const LaneOptions options = MakeLaneOptions(1);
    const CommandBuffer start = CommandBuffer::StartJob(0x5555, JT_FIFO, RES_HIGH, 3507);
    EXPECT_EQ(JixSendLaneCommand(start.data(), &options), static_cast<JixResult>(RVAL_OK));
    const CommandBuffer doc = CommandBuffer::FileDoc(0, 0, false, 1);
    // The engine call takes the path as UTF-16. The string is a named variable so that the pointer
    // passed below stays valid during the call.
    const std::u16string wide = QString::fromStdString(path).toStdU16String();
    const JixResult r = JixSendLaneFile(doc.data(), wide.c_str(), 0, &options);
    std::vector<std::string> lines;
    char message[JIX_MESSAGE_SIZE];
    // Emptied before the abort and before the old backend returns, while the messages still come
    // from this engine and concern this file.
    while (JixGetLogMessage(message, sizeof message) == RVAL_OK)
        lines.emplace_back(message);
    JixAbort();
    JixInstallBackend(previous);
    if (r == RVAL_OK)
        return {};
    EXPECT_EQ(r, static_cast<JixResult>(RVAL_NOFILE));
    EXPECT_TRUE(AnyContains(lines, "as a PDF document")) << Joined(lines);
    return Joined(lines);
}

// Hands the whole file to the parser as one text, line ends included.
std::string ReadHexDump(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TakeLogTexts();
    std::vector<uint16_t> items;
    int failing = 0;
    if (ParseHexDumpLine(text, items, failing))
        return {};
    // `failing` starts at 0, so this also shows that the parser set it.
    EXPECT_GE(failing, 1);
    const std::vector<std::string> lines = TakeLogTexts();
    EXPECT_TRUE(AnyContains(lines, "ParseHexDumpLine")) << Joined(lines);
    return Joined(lines);
}

// Here a refusal is a line that is too long; tooLongLine 0 means there was none. The returned text
// is put together from the reported numbers, since the parser gives no message of its own.
std::string ReadMpcFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const MpcFileMessages file = ParseMpcFile(text);
    if (file.tooLongLine == 0)
        return {};
    // One line that is too long discards the whole file, including messages from its other lines.
    EXPECT_TRUE(file.payloads.empty());
    return "line " + std::to_string(file.tooLongLine) + " holds " + std::to_string(file.tooLongBytes) + " bytes";
}

// EepromJsonText() returns a text to show in either case, so a refusal is recognised by comparing
// it with the fixed error text.
std::string ReadEepromJson(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const QString shown = EepromJsonText(text);
    return shown == QLatin1String(kJsonParsingError) ? shown.toStdString() : std::string();
}

std::string ReadSimConfig(const std::string& path)
{
    std::string error;
    if (std::optional<SimConfig> config = LoadSimConfig(path, error)) {
        // The program builds its engine from what it took.
        config->timeScale = 0;
        // Building the engine is part of the test: a file that loads but brings down the
        // constructor would show here. This matters for the row whose EEPROM text is 5000 opening
        // brackets, which may load as an ordinary string.
        SimEngine engine(*config);
        return {};
    }
    EXPECT_NE(error.find(path), std::string::npos) << error;
    return error;
}

std::string ReadRecording(const std::string& path)
{
    std::string error;
    if (ReadSessionRecording(path, error))
        return {};
    // rfind() from position 0 can match only at the very start, so the error has to begin with
    // "line ".
    EXPECT_EQ(error.rfind("line ", 0), 0u) << "names the line: " << error;
    return error;
}

// A recording's first line and `lines` after it.
std::function<Bytes()> Recording(std::string lines)
{
    return [=] { return Text("{\"format\":\"probix-recording\",\"version\":\"1.0\",\"engine\":\"sim\"}\n" + lines); };
}

// A block of `claimed` bytes whose zlib data unpacks to `actual` zero bytes.
std::function<Bytes()> PackedBlock(size_t actual, uint64_t claimed)
{
    // The size the block claims and the size it unpacks to are set separately. With 1 << 20 and
    // 16, about a kilobyte of packed data unpacks to a megabyte although 16 bytes were promised,
    // so a reader has to limit the output and not only the input.
    return [=] {
        const std::vector<Bytef> zeros(actual);
        std::vector<Bytef> packed(compressBound(static_cast<uLong>(actual)));
        // Goes in as the room available and comes back as the length used; only that many bytes
        // are encoded below. compressBound() gives enough room for the worst case.
        uLongf size = static_cast<uLongf>(packed.size());
        EXPECT_EQ(compress2(packed.data(), &size, zeros.data(), static_cast<uLong>(actual), 9), Z_OK);
        const QByteArray base64 =
            QByteArray(reinterpret_cast<const char*>(packed.data()), static_cast<qsizetype>(size)).toBase64();
        return Recording("{\"kind\":\"blob\",\"id\":1,\"bytes\":" + std::to_string(claimed) +
                         ",\"crc32\":0,\"encoding\":\"zlib\",\"data\":\"" + base64.toStdString() + "\"}\n")();
    };
}

// One row of the table. `name` is both the file name and the end of the test name, so it must be
// unique and hold only letters, digits and underscores. `bytes` is a function so that the content
// is made while the test runs, where a failed expectation belongs to that test.
struct BadFile {
    std::string name;
    Reader read;
    std::function<Bytes()> bytes;
    bool refused = true;  // false: the cut left a file that may still be taken
};
// GoogleTest finds this by the type's namespace and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const BadFile& f, std::ostream* os) { *os << f.name; }

// Cut after 12 characters, this ends in STARTJOB,JT_ with the job type incomplete.
const std::string kScript = "STARTJOB,JT_FIFO,RES_HIGH,3507\nSETHEADPWR,1\nSTARTFDOC\nIMAGE,1,0,0,\"x.bmp\"\nENDDOC\nENDJOB\n";
// Cut after 30 characters, this ends at the colon behind "pccs_required", with two objects still
// open.
const std::string kSimJson = "{ \"system\": { \"pccs_required\": 2, \"pccs_attached\": 2 }, \"lanes\": 2 }";
// Cut after 20 characters, this ends inside the key "Items".
const std::string kEepromJson = "{\"Serial\":12345,\"Items\":[1,2,3]}";

std::vector<BadFile> BadFiles()
{
    return {
        {"bmp_empty", ReadImage, CutText("", 0)},
        {"bmp_header_cut", ReadImage, Cut("colour-24x12-rgb24.bmp", 1, 30)},
        {"bmp_pixels_cut", ReadImage, Cut("colour-24x12-rgb24.bmp", 1, 2)},
        {"bmp_paletted_cut", ReadImage, Cut("pal4-15x9.bmp", 3, 4)},
        {"bmp_rle_cut", ReadImage, Cut("rle8-20x6.bmp", 1, 3)},
        {"bmp_garbage_after_header", ReadImage, GarbageAfter("mono-40x10.bmp", 2)},
        {"garbage_as_image", ReadImage, Garbage(2000)},
        {"tiff_header_cut", ReadImage, Cut("grey-300x200-lzw.tif", 1, 100)},
        {"tiff_lzw_cut", ReadImage, Cut("grey-300x200-lzw.tif", 1, 2)},
        {"tiff_g4_cut", ReadImage, Cut("mono-g4-200x100.tif", 1, 2)},
        {"tiff_garbage_after_header", ReadImage, GarbageAfter("grey-300x200-lzw.tif", 8)},
        {"tiff_samples_per_pixel_beyond_reason", ReadImage, [] { return ReadFixture("bad/tiff-32769-samples.tif"); }},
        {"jpeg_without_an_image", ReadImage, [] { return ReadFixture("bad/jpeg-no-image.jpg"); }},
        {"pdf_cut", ReadPdf, Cut("sample-1page.pdf", 1, 3)},
        {"pdf_garbage", ReadPdf, Garbage(3000)},
        {"pdf_header_only", ReadPdf, CutText("%PDF-1.4\n", 9)},
        {"script_garbage", ReadScript, Garbage(700)},
        {"script_cut_in_a_command", ReadScript, CutText(kScript, 12)},
        {"script_cut_in_an_argument", ReadScript, CutText(kScript, 46), false},
        {"hexdump_garbage", ReadHexDump, Garbage(64)},
        {"hexdump_cut_prefix", ReadHexDump, CutText("0x12 0x", 7)},
        {"mpc_garbage_one_long_line", ReadMpcFile, [] {
             Bytes b = Garbage(2000)();
             std::replace(b.begin(), b.end(), uint8_t('\n'), uint8_t(' '));
             std::replace(b.begin(), b.end(), uint8_t('\r'), uint8_t(' '));
             return b;
         }},
        {"mpc_cut", ReadMpcFile, Cut("mpc/long-line.txt", 1, 2), false},
        {"eeprom_json_cut", ReadEepromJson, CutText(kEepromJson, 20)},
        {"eeprom_json_garbage", ReadEepromJson, Garbage(500)},
        {"eeprom_json_nested_too_deep", ReadEepromJson, Nested(5000)},
        {"sim_json_cut", ReadSimConfig, CutText(kSimJson, 30)},
        {"sim_json_garbage", ReadSimConfig, Garbage(500)},
        {"sim_json_nested_too_deep", ReadSimConfig, Nested(5000)},
        // A cut recording is read to its last whole line.
        {"recording_cut", ReadRecording, Cut("recording-one-document.jsonl", 1, 2), false},
        {"recording_garbage", ReadRecording, Garbage(600)},
        {"recording_newer_major_version", ReadRecording, [] {
             return Text("{\"format\":\"probix-recording\",\"version\":\"2.0\"}\n{\"kind\":\"end\",\"calls\":0}\n");
         }},
        {"recording_call_missing", ReadRecording,
         Recording("{\"kind\":\"call\",\"n\":2,\"t\":0,\"th\":1,\"op\":\"JixConnect\",\"args\":[],\"ret\":0}\n")},
        {"recording_command_shorter_than_its_header", ReadRecording,
         Recording("{\"kind\":\"call\",\"n\":1,\"t\":0,\"th\":1,\"op\":\"JixSendCommand\",\"cmd\":{\"name\":\"PCMD_IMAGE\","
                   "\"total\":3,\"words\":[2052404644,100000,1]},\"ret\":0}\n")},
        {"recording_block_not_base64", ReadRecording,
         Recording("{\"kind\":\"blob\",\"id\":1,\"bytes\":3,\"crc32\":0,\"encoding\":\"raw\",\"data\":\"*!*!\"}\n")},
        {"recording_block_claims_a_terabyte", ReadRecording,
         Recording("{\"kind\":\"blob\",\"id\":1,\"bytes\":1099511627776,\"crc32\":0,\"encoding\":\"raw\",\"data\":\"\"}\n")},
        {"recording_block_unpacks_beyond_its_size", ReadRecording, PackedBlock(1 << 20, 16)},
        {"recording_block_edited", ReadRecording, PackedBlock(64, 64)},  // its crc32 does not match
        {"recording_record_of_the_wrong_size", ReadRecording,
         Recording("{\"kind\":\"blob\",\"id\":1,\"bytes\":3,\"crc32\":891568578,\"encoding\":\"raw\",\"data\":\"YWJj\"}\n"
                   "{\"kind\":\"call\",\"n\":1,\"t\":0,\"th\":1,\"op\":\"JixGetPrinterStatus\",\"args\":[],\"out\":{\"blob\":1}}\n")},
        {"recording_out_buffer_beyond_reason", ReadRecording,
         Recording("{\"kind\":\"call\",\"n\":1,\"t\":0,\"th\":1,\"op\":\"JixGetStringEx\",\"args\":[1,1,4294967295,0],\"ret\":0}\n")},
        {"sim_json_eeprom_nested_too_deep", ReadSimConfig, [] {
             return Text("{\"eeprom\":{\"heads\":[{\"pcc\":1,\"head\":1,\"json\":\"" + std::string(5000, '[') + "\"}]}}");
         }, false},
    };
}

class BadFileTest : public ::testing::TestWithParam<BadFile> {
protected:
    // Several readers judge a refusal by its log lines, so the log has to be running before the
    // file is read.
    void SetUp() override { CLogBase::Instance().Start(); }
};

// Makes the bad file, hands it to its reader and looks at the message. The reader's own
// expectations check the wording; this body only checks that there is a message at all.
TEST_P(BadFileTest, IsRefusedWithAMessageAndNothingCrashes)
{
    const BadFile& f = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name has no extension, so a reader has nothing but the content to tell the format by.
    const std::string path = (dir.path() + "/" + QString::fromStdString(f.name)).toStdString();
    const Bytes bytes = f.bytes();
    // The stream is a temporary that is destroyed at the end of this statement, which writes out
    // and closes the file before the reader opens it. As a named variable it would still be open,
    // perhaps with bytes in its buffer.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string message = f.read(path);
    if (f.refused) {
        EXPECT_FALSE(message.empty()) << "taken without a word";
    }
}

// The row's name replaces GoogleTest's running number, so a single bad file can be picked with a
// test filter.
INSTANTIATE_TEST_SUITE_P(Files, BadFileTest, ::testing::ValuesIn(BadFiles()),
                         [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

}  // namespace
