/*
 * Checks the exact 32-bit words that CommandBuffer lays out for printer engine commands: an
 * identifier, the count of words that follow the two header words, the parameters and, for image
 * and data commands, a payload. Most tests walk a table whose rows hold a builder lambda and the
 * expected words, and WordsOf turns the built buffer into a plain vector for comparison. Further
 * tests pin the size arithmetic, the refusal of sizes that do not fit 32 bits, and the state a
 * move leaves behind. The last tests send whole jobs through SentBuffers, which keeps a copy of
 * the words at the moment of sending.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/CommandBuffer.h"
#include "engine/EngineCodes.h"

namespace {

using Words = std::vector<uint32_t>;

// Copies the words out, so the result keeps its values when the buffer is later changed or moved,
// and gtest can print both sides of a mismatch.
Words WordsOf(const CommandBuffer& buffer) { return Words(buffer.words().begin(), buffer.words().end()); }

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

// --- Fixed commands -----------------------------------------------------------

struct FixedRow {
    const char* name;
    // Called inside the loop, after SCOPED_TRACE, so that a failure while building is reported
    // under the row's name.
    std::function<CommandBuffer()> build;
    Words expected;
};

// Compares whole buffers, so a missing, extra or swapped word fails as surely as a wrong value.
// Signed expectations are written as uint32_t casts because negative values travel as two's
// complement: -1 is 0xFFFFFFFF.
TEST(CommandBuffer, FixedCommandLayouts)
{
    CommandBuffer::NozzleComp nozzle;
    nozzle.plane = 2;
    nozzle.enable = 1;
    nozzle.sampleExtentVertical = 3;
    nozzle.sampleExtentHorizontal = 4;
    // Fractional nozzle values travel as hundredths: -0.5 becomes -50, and the 0.25 and 2.0 below
    // become 25 and 200.
    nozzle.densityOffset = -0.5;
    nozzle.densityGain = 1.005;  // the product is 100.4999..., truncated to 100
    nozzle.altDensityOffset = 0.25;
    nozzle.altDensityGain = 2.0;
    // Truncation goes towards zero, also below it: -1.239 times 100 is -123.9 and is sent as -123,
    // where rounding down would give -124.
    nozzle.interplaneThreshold = -1.239;
    nozzle.maxGreyLevel = 7;
    nozzle.maxGreyDelta = 9;

    // ROTATE carries its angle in ten-millionths: 1.5 becomes 15,000,000, and -0.00000015 becomes
    // -1.5, cut to -1. SETRES has one parameter or two, and word 1 follows that number. NOZZLECOMP
    // counts 14 words, the eleven fields set above and three zeros.
    const FixedRow rows[] = {
        {"STARTJOB", [] { return CommandBuffer::StartJob(0x5555, JT_FIFO, RES_HIGH, 3507); },
         {0x7A5535A1, 4, 0x5555, 2, 1, 3507}},
        {"STARTFDOC", [] { return CommandBuffer::StartFdoc(1000); }, {0x7A5535A2, 1, 1000}},
        {"STARTPDOC", [] { return CommandBuffer::StartPdoc(5); }, {0x7A5535A3, 1, 5}},
        {"STARTSCAN", [] { return CommandBuffer::StartScan(SD_REV); }, {0x7A5535A9, 1, 1}},
        {"ENDDOC", [] { return CommandBuffer::EndDoc(); }, {0x7A5535A6, 0}},
        {"ENDJOB", [] { return CommandBuffer::EndJob(); }, {0x7A5535A7, 0}},
        {"REPEAT_START", [] { return CommandBuffer::RepeatStart(3); }, {0x7A5535CA, 1, 3}},
        {"REPEAT_END", [] { return CommandBuffer::RepeatEnd(); }, {0x7A5535CB, 0}},
        {"SORT", [] { return CommandBuffer::Sort(8, 5); }, {0x7A5535AB, 2, 8, 5}},
        {"SETRES one word", [] { return CommandBuffer::SetRes(2); }, {0x7A5535B6, 1, 2}},
        {"SETRES two words", [] { return CommandBuffer::SetRes(3, 1); }, {0x7A5535B6, 2, 3, 1}},
        {"CARD_PRINT", [] { return CommandBuffer::CardPrint(1, 2, 100, 640, 0x1234); },
         {0x7A5535B7, 5, 1, 2, 100, 640, 0x1234}},
        {"DMM_STATIC", [] { return CommandBuffer::DmmStatic(7, 50, 1200); }, {0x7A5535BA, 3, 7, 50, 1200}},
        {"ROTATE", [] { return CommandBuffer::Rotate(1.5, 10, 20, 256, 128); },
         {0x7A5535C6, 5, 15'000'000, 10, 20, 256, 128}},
        {"ROTATE tiny negative angle", [] { return CommandBuffer::Rotate(-0.00000015, 0, 0, 0, 0); },
         {0x7A5535C6, 5, uint32_t(-1), 0, 0, 0, 0}},
        {"ROTATE negative angle", [] { return CommandBuffer::Rotate(-90.25, 0, 0, 0, 0); },
         {0x7A5535C6, 5, uint32_t(-902'500'000), 0, 0, 0, 0}},
        {"NOZZLECOMP", [nozzle] { return CommandBuffer::NozzleCompensation(nozzle); },
         {0x7A5535C7, 14, 2, 1, 3, 4, uint32_t(-50), 100, 25, 200, uint32_t(-123), 7, 9, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandBuffer buffer = row.build();
        ASSERT_FALSE(buffer.empty());
        EXPECT_EQ(WordsOf(buffer), row.expected);
        // Word 1 leaves out the identifier and itself, hence the 2. The cast widens the count
        // before the addition, which could otherwise wrap in 32 bits.
        EXPECT_EQ(buffer.totalWords(), size_t(buffer.count()) + 2);
        // A command added to the table must also be known to CommandName, or this fails.
        EXPECT_NE(CommandName(buffer.id()), nullptr);
    }
}

// Values that a plain cast would make undefined saturate instead.
TEST(CommandBuffer, FractionalWordsSaturate)
{
    // 1e6 times ten million is 1e13, far beyond the int32 maximum of 2,147,483,647. With this
    // scale, angles beyond about 214.7 in either direction reach the limits.
    EXPECT_EQ(CommandBuffer::Rotate(1e6, 0, 0, 0, 0).param(0), uint32_t(std::numeric_limits<int32_t>::max()));
    EXPECT_EQ(CommandBuffer::Rotate(-1e6, 0, 0, 0, 0).param(0), uint32_t(std::numeric_limits<int32_t>::min()));
    // NaN has no nearest limit to saturate to, so it is sent as 0.
    EXPECT_EQ(CommandBuffer::Rotate(std::nan(""), 0, 0, 0, 0).param(0), 0u);
    CommandBuffer::NozzleComp nozzle;
    nozzle.densityGain = std::numeric_limits<double>::infinity();
    // Parameter 5 is word 7 of the buffer, where the layout test above finds densityGain as 100.
    EXPECT_EQ(CommandBuffer::NozzleCompensation(nozzle).param(5), uint32_t(std::numeric_limits<int32_t>::max()));
}

TEST(CommandBuffer, FileDocWords)
{
    struct Row {
        const char* name;
        bool preload;
        // Lands in word 14 in both modes; the preload flag changes only word 12.
        uint32_t copiesOrRepeat;
        uint32_t word12;
    };
    const Row rows[] = {{"fifo", false, 2, 0}, {"preload", true, 5, 16}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandBuffer buffer = CommandBuffer::FileDoc(200, 30, row.preload, row.copiesOrRepeat);
        // Two header words and 32 parameters. Starting from zeros means that a word not listed
        // below must be 0 in the buffer too.
        Words expected(34, 0);
        expected[0] = 0x7A5535C5;
        expected[1] = 32;
        expected[6] = 1;
        expected[7] = 200;
        expected[8] = 30;
        expected[12] = row.word12;
        expected[13] = 2000;
        expected[14] = row.copiesOrRepeat;
        EXPECT_EQ(WordsOf(buffer), expected);
    }
}

// The command carries the address of the path and not its characters, so the string must stay
// alive and unchanged for as long as the buffer may be read.
TEST(CommandBuffer, FileImageCarriesThePathAddressLowHalfFirst)
{
    const std::u16string path = u"/data/plane1.tif";
    const CommandBuffer buffer = CommandBuffer::FileImage(200, 0, path.c_str());
    const Words words = WordsOf(buffer);
    // Has to stop the test on a wrong size, since words up to index 6 are read below.
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(words[0], 0x7A5535AAu);
    EXPECT_EQ(words[1], 5u);
    EXPECT_EQ(words[2], FILEIMAGE_CONSTANT);
    EXPECT_EQ(words[3], 200u);
    EXPECT_EQ(words[4], 0u);
    // Both halves are widened before they are combined; shifting a 32-bit value by 32 would be
    // undefined.
    const uint64_t address = uint64_t{words[5]} | (uint64_t{words[6]} << 32);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(path.c_str()));
    EXPECT_EQ(reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(address)), path.c_str());
}

// --- Sizes ----------------------------------------------------------------------

TEST(CommandBuffer, WordsPerRow)
{
    struct Row {
        uint32_t width, bpp;
        // An empty optional means that the bits per pixel are not supported, which differs from 0,
        // the valid answer for a row without pixels.
        std::optional<uint32_t> expected;
    };
    // Rows round up to whole words: 100 pixels at 2 bpp are 200 bits, which need 7 words. Nine
    // pixels at 3 bpp take 2 words, because 4-bit fields make 36 bits where 27 would have fitted
    // in one. The widest row at 8 bpp gives 2^30 words, so the rounding must not be done in
    // wrapping 32-bit arithmetic.
    const Row rows[] = {
        {1, 1, 1u},   {32, 1, 1u},   {33, 1, 2u},    {3507, 1, 110u}, {0, 1, 0u},
        {16, 2, 1u},  {17, 2, 2u},   {100, 2, 7u},   {8, 3, 1u},      {9, 3, 2u},
        {8, 4, 1u},   {9, 4, 2u},    {4, 8, 1u},     {5, 8, 2u},      {kMax32, 8, 1u << 30},
        {10, 5, 2u},  {7, 5, 2u},    {6, 5, 1u},     {10, 16, 5u},    {2, 31, 2u},
        {1, 31, 1u},  {10, 0, std::nullopt},         {10, 32, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("width " + std::to_string(row.width) + " bpp " + std::to_string(row.bpp));
        EXPECT_EQ(WordsPerRow(row.width, row.bpp), row.expected);
    }
    EXPECT_EQ(PixelFieldWidth(3), 4u);  // 3 bpp travels in 4-bit fields
    EXPECT_EQ(PixelFieldWidth(5), 5u);
    EXPECT_EQ(PixelFieldWidth(31), 31u);
    // 0 marks a depth without a field width. The upper limit lies between 31, which is accepted,
    // and 32, which is not.
    EXPECT_EQ(PixelFieldWidth(0), 0u);
    EXPECT_EQ(PixelFieldWidth(32), 0u);
}

TEST(CommandBuffer, PayloadWordsRefusesOverflow)
{
    EXPECT_EQ(PayloadWords(100, 10, 2), 70u);
    // One word per row times the largest row count is the largest result that still fits. The next
    // line needs two words for each of 2^31 rows, which is 2^32 and one too many.
    EXPECT_EQ(PayloadWords(32, kMax32, 1), kMax32);
    EXPECT_EQ(PayloadWords(64, 0x80000000u, 1), std::nullopt);
    EXPECT_EQ(PayloadWords(kMax32, kMax32, 8), std::nullopt);
    EXPECT_EQ(PayloadWords(10, 10, 5), 20u);
    // The same empty result stands for an unsupported depth, so a caller cannot tell it from an
    // overflow.
    EXPECT_EQ(PayloadWords(10, 10, 32), std::nullopt);
}

// Nothing that would wrap word 1 (or the total with the two header words) is
// ever built; none of these rows allocates anything.
TEST(CommandBuffer, OversizedCommandsAreRefused)
{
    struct Row {
        const char* name;
        std::function<std::optional<CommandBuffer>()> build;
    };
    // The height rows sit exactly on the limit. For HEADIMAGE, 0xFFFFFFFB payload words, 3
    // parameters and 2 header words make 2^32, one more than 32 bits hold. The 64-bit rows wrap to
    // small sums, 2 + (2^64 - 2) being 0, so the operands must be checked before they are added. A
    // width of 0 is refused, although WordsPerRow answers 0 for it.
    const Row rows[] = {
        {"total one past 32 bits", [] { return CommandBuffer::Create(PCMD_IMAGE, 0, 0xFFFFFFFEull); }},
        {"params alone too many", [] { return CommandBuffer::Create(PCMD_IMAGE, 1ull << 32, 0); }},
        {"sum wraps 64 bits",
         [] { return CommandBuffer::Create(PCMD_IMAGE, 2, std::numeric_limits<uint64_t>::max() - 1); }},
        {"params wrap 64 bits",
         [] { return CommandBuffer::Create(PCMD_IMAGE, std::numeric_limits<uint64_t>::max(), 2); }},
        // N fits 32 bits, N + 4 + 2 does not.
        {"IMAGE height", [] { return CommandBuffer::Image(1, 0, 0, 32, 0xFFFFFFFAu, 1); }},
        {"IMAGE width x height", [] { return CommandBuffer::Image(1, 0, 0, 64, 0x80000000u, 1); }},
        {"IMAGE widest", [] { return CommandBuffer::Image(1, 0, 0, kMax32, kMax32, 8); }},
        {"BIGIMAGE height", [] { return CommandBuffer::BigImage(1, 0, 0, 32, 0xFFFFFFF9u, 1); }},
        {"DMM_STATICIMAGE height", [] { return CommandBuffer::DmmStaticImage(1, 32, 0xFFFFFFFAu, 1); }},
        {"HEADIMAGE", [] { return CommandBuffer::HeadImage(1, 1, 0, 0xFFFFFFFBu); }},
        {"CARD_WRITE", [] { return CommandBuffer::CardWrite(1, 0, 0xFFFFFFFCu); }},
        {"CF_TRANSLATEIMAGE", [] { return CommandBuffer::CfTranslateImage(0xFFFFFFF0u); }},
        {"IMAGE unsupported bpp", [] { return CommandBuffer::Image(1, 0, 0, 8, 8, 32); }},
        {"IMAGE no bpp", [] { return CommandBuffer::Image(1, 0, 0, 8, 8, 0); }},
        {"IMAGE width 0", [] { return CommandBuffer::Image(1, 0, 0, 0, 8, 1); }},
        {"BIGIMAGE width 0", [] { return CommandBuffer::BigImage(1, 0, 0, 0, 8, 1); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.build().has_value());
    }
}

// --- Image and data commands ------------------------------------------------------

struct ImageRow {
    const char* name;
    std::function<std::optional<CommandBuffer>()> build;
    Words header;  // identifier, word 1 and the parameters
    // Kept apart from the header because the payload is expected to be all zeros and needs no
    // listing.
    size_t payloadWords;
};

TEST(CommandBuffer, ImageAndDataCommandLayouts)
{
    // Word 1 is written as parameters plus payload, so 4 + 6 is 33 pixels in two words per row,
    // times three rows. BIGIMAGE sends its height as a fifth parameter, while IMAGE does not, and
    // a height of 0 is a valid IMAGE without payload. In CARD_WRITE the two flags share a word
    // with the value 5.
    const ImageRow rows[] = {
        // Width 33 at 1 bpp: two words per row.
        {"IMAGE 33 wide 1 bpp", [] { return CommandBuffer::Image(1, 200, 0, 33, 3, 1); },
         {0x7A5535A4, 4 + 6, 1, 200, 0, 33}, 6},
        // Width 8 at 3 bpp: eight 4-bit fields, one word per row.
        {"IMAGE 8 wide 3 bpp", [] { return CommandBuffer::Image(2, 0, 5, 8, 4, 3); },
         {0x7A5535A4, 4 + 4, 2, 0, 5, 8}, 4},
        {"IMAGE 8 bpp", [] { return CommandBuffer::Image(1, 0, 0, 5, 2, 8); }, {0x7A5535A4, 4 + 4, 1, 0, 0, 5}, 4},
        {"IMAGE no rows", [] { return CommandBuffer::Image(1, 0, 0, 5, 0, 8); }, {0x7A5535A4, 4, 1, 0, 0, 5}, 0},
        {"BIGIMAGE 100x10 2 bpp", [] { return CommandBuffer::BigImage(1, 7, 9, 100, 10, 2); },
         {0x7A5535B4, 75, 1, 7, 9, 100, 10}, 70},
        {"BIGIMAGE 1x1", [] { return CommandBuffer::BigImage(1, 3, 4, 1, 1, 1); }, {0x7A5535B4, 6, 1, 3, 4, 1, 1}, 1},
        {"DMM_STATICIMAGE", [] { return CommandBuffer::DmmStaticImage(9, 40, 3, 8); },
         {0x7A5535BB, 4 + 30, 9, 1, 0, 40}, 30},
        {"HEADIMAGE", [] { return CommandBuffer::HeadImage(2, 3, 100, 16); }, {0x7A5535A5, 3 + 16, 2, 3, 100}, 16},
        {"CARD_WRITE", [] { return CommandBuffer::CardWrite(1, 5 | CARD_WRITE_FIRST | CARD_WRITE_LAST, 4); },
         {0x7A5535B2, 2 + 4, 1, 0x30000005}, 4},
        {"CF_TRANSLATEIMAGE", [] { return CommandBuffer::CfTranslateImage(10); },
         {0x7A5535BF, 14 + 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto buffer = row.build();
        ASSERT_TRUE(buffer.has_value());
        const Words words = WordsOf(*buffer);
        // Guards the slice below, which would run past the end of a shorter buffer.
        ASSERT_EQ(words.size(), row.header.size() + row.payloadWords);
        EXPECT_EQ(Words(words.begin(), words.begin() + row.header.size()), row.header);
        EXPECT_EQ(buffer->paramWords(), row.header.size() - 2);
        EXPECT_EQ(buffer->payloadWords(), row.payloadWords);
        // Compares pointers without reading through them, which also holds for the row with no
        // payload, where nothing follows the parameters.
        EXPECT_EQ(buffer->payload(), buffer->data() + row.header.size());
        // The payload comes zeroed: a row's padding bits are 0 unless packed.
        for (size_t i = row.header.size(); i < words.size(); ++i)
            EXPECT_EQ(words[i], 0u) << "word " << i;
    }
}

TEST(CommandBuffer, TranslateImagePixelsStartAtWord16)
{
    auto buffer = CommandBuffer::CfTranslateImage(3);
    ASSERT_TRUE(buffer.has_value());
    // The distance is counted in words, not bytes: 2 header words and 14 parameters.
    EXPECT_EQ(buffer->payload() - buffer->data(), 16);
}

// Covers move construction and move assignment. The size and identifier of an emptied buffer must
// read as 0 instead of reaching for words it no longer has.
TEST(CommandBuffer, MovedFromBufferIsEmpty)
{
    CommandBuffer a = CommandBuffer::StartFdoc(1000);
    CommandBuffer b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(a.totalWords(), 0u);
    EXPECT_EQ(a.id(), 0u);
    EXPECT_EQ(b.id(), PCMD_STARTFDOC);
    CommandBuffer c;
    c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(WordsOf(c), (Words{0x7A5535A2, 1, 1000}));
}

// --- Complete jobs ---------------------------------------------------------------

// What the print thread hands the engine, buffer by buffer.
class SentBuffers {
public:
    // Has to copy, because the FIFO test changes its document start after sending it. Kept by
    // reference, both documents would show the id 1001.
    void Send(const CommandBuffer& buffer) { sent_.push_back(WordsOf(buffer)); }
    const std::vector<Words>& sent() const { return sent_; }

private:
    std::vector<Words> sent_;
};

// One plane converted at 1 bpp, 40 pixels wide and 2 rows, left 20 pixels inked.
CommandBuffer PlaneImage()
{
    // 40 pixels at 1 bpp need two words per row, so the payload has four words and row * 2 is the
    // first word of a row. 0xFFFFF000 has its top 20 bits set, which puts the leftmost pixel in
    // the highest bit.
    auto image = CommandBuffer::Image(1, 200, 0, 40, 2, 1);
    EXPECT_TRUE(image.has_value());
    for (uint32_t row = 0; row < 2; ++row)
        image->payload()[row * 2] = 0xFFFFF000u;
    return std::move(*image);
}

// Word 1 is 8: four parameters and four payload words.
const Words kPlaneImageWords{0x7A5535A4, 8, 1, 200, 0, 40, 0xFFFFF000, 0, 0xFFFFF000, 0};

TEST(CommandBuffer, FifoJobWithRepeatTwo)
{
    SentBuffers engine;
    const CommandBuffer image = PlaneImage();
    CommandBuffer startDoc = CommandBuffer::StartFdoc(0);
    const CommandBuffer endDoc = CommandBuffer::EndDoc();
    // Remembered so that the check after the loop can show that setParam wrote into the same
    // storage.
    const uint32_t* startDocWords = startDoc.data();

    engine.Send(CommandBuffer::StartJob(PRINT_THREAD_JOB_ID, JT_FIFO, RES_HIGH, 3507));
    uint32_t documentId = FIRST_DOCUMENT_ID;
    for (int repeat = 0; repeat < 2; ++repeat) {
        // Parameter 0 is word 2, the document id. The image and the document end do not depend on
        // it and are sent again unchanged.
        startDoc.setParam(0, documentId++);
        engine.Send(startDoc);
        engine.Send(image);
        engine.Send(endDoc);
    }
    engine.Send(CommandBuffer::EndJob());

    // The document start is one buffer, changed in place and sent again.
    EXPECT_EQ(startDoc.data(), startDocWords);
    const std::vector<Words> expected{
        {0x7A5535A1, 4, 0x5555, 2, 1, 3507},
        {0x7A5535A2, 1, 1000},
        kPlaneImageWords,
        {0x7A5535A6, 0},
        {0x7A5535A2, 1, 1001},
        kPlaneImageWords,
        {0x7A5535A6, 0},
        {0x7A5535A7, 0},
    };
    EXPECT_EQ(engine.sent(), expected);
}

// With preloading, the five copies are a parameter of the document start and the image goes out
// once, whereas the FIFO job sends it again for each repeat.
TEST(CommandBuffer, PreloadJobWithFiveCopies)
{
    SentBuffers engine;
    engine.Send(CommandBuffer::StartJob(PRINT_THREAD_JOB_ID, JT_PRELOAD, RES_HIGH, 3507));
    engine.Send(CommandBuffer::StartPdoc(5));
    engine.Send(PlaneImage());
    engine.Send(CommandBuffer::EndDoc());
    engine.Send(CommandBuffer::EndJob());

    const std::vector<Words> expected{
        {0x7A5535A1, 4, 0x5555, 1, 1, 3507},
        {0x7A5535A3, 1, 5},
        kPlaneImageWords,
        {0x7A5535A6, 0},
        {0x7A5535A7, 0},
    };
    EXPECT_EQ(engine.sent(), expected);
}

}  // namespace
