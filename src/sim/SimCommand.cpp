/*
 * Decodes one command buffer into a SimCommand and refuses whatever does not fit the configured
 * system. DecodeCommand() hands the words to a short-lived Decoder, whose Run() checks identifier
 * and size before Parameters() picks the checks for that command. A length check there comes
 * before the first parameter read and also fixes where the payload starts, which Pixels() relies
 * on to count its words. The first failed check ends the decoding and leaves its reason in the
 * caller's string, while out keeps whatever was filled in by then.
 */
#include "sim/SimCommand.h"

#include <cstdio>

#include "engine/EngineCodes.h"
#include "sim/SimConfig.h"

uint32_t SimFieldWidth(uint32_t bpp)
{
    switch (bpp) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 4;
    case 8: return 8;
    default: return 0;
    }
}

// The width limit keeps the products in 64 bits: a row is then at most about 2^30 words, so that
// even times a 32-bit height it cannot overflow. Adding 31 rounds up to whole words: 100 pixels at
// 3 bpp are 400 bits, (400 + 31) / 32 = 13 words.
std::optional<uint64_t> SimWordsPerRow(uint64_t width, uint32_t bpp)
{
    const uint32_t field = SimFieldWidth(bpp);
    if (field == 0 || width > UINT32_MAX)
        return std::nullopt;
    return (width * field + 31) / 32;
}

const char* SimCommand::Name() const
{
    const char* name = CommandName(id);
    return name != nullptr ? name : "unknown command";
}

namespace {

constexpr uint32_t kStaticReferences = 32;  // mixed-mode static images the engine keeps

// Checks of one command, with the refusal reason kept for the log.
class Decoder {
public:
    // Keeps references to everything it is given, and context.config must not be null, since it is
    // dereferenced here.
    Decoder(const uint32_t* words, const SimDecodeContext& context, SimCommand& out, std::string& why)
        : w_(words), ctx_(context), cfg_(*context.config), out_(out), why_(why)
    {
    }

    JixResult Run()
    {
        out_ = SimCommand{};
        out_.id = w_[0];
        if (CommandName(out_.id) == nullptr)
            return Refuse("unknown command identifier 0x" + Hex(out_.id));
        out_.count = w_[1];
        // Widened before adding, so a count near UINT32_MAX does not wrap where size_t has 64
        // bits.
        out_.totalWords = size_t{out_.count} + 2;
        // This comes before Parameters(), so an oversized command gets RVAL_CMD_TOO_BIG even if
        // its parameters are wrong too.
        if (out_.Bytes() > cfg_.maxCommandBytes) {
            why_ = std::string(out_.Name()) + " of " + std::to_string(out_.Bytes()) +
                   " bytes is larger than the engine takes (" + std::to_string(cfg_.maxCommandBytes) + ")";
            return RVAL_CMD_TOO_BIG;
        }
        return Parameters();
    }

private:
    static std::string Hex(uint32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", v);
        return text;
    }

    JixResult Refuse(const std::string& reason)
    {
        why_ = reason;
        return RVAL_BADPARAM;
    }
    JixResult RefuseHere(const std::string& reason) { return Refuse(std::string(out_.Name()) + ": " + reason); }

    // Does no bounds check: Exactly(), AtLeast() or a separate test of count must have accepted
    // word 1 first, or the read could pass the end of the buffer.
    uint32_t P(size_t i) const { return w_[2 + i]; }  // parameter i

    // The parameters take up all of the announced words, so PayloadWords() is 0 afterwards.
    JixResult Exactly(uint32_t count)
    {
        if (out_.count != count)
            return RefuseHere("word 1 is " + std::to_string(out_.count) + ", not " + std::to_string(count));
        out_.paramWords = count;
        return RVAL_OK;
    }
    // Whatever follows the first params words is payload. An image with count 10 and 4 parameters
    // has 12 words in total, its payload at offset 6 and 12 - 6 = 6 payload words.
    JixResult AtLeast(uint32_t params)
    {
        if (out_.count < params)
            return RefuseHere("word 1 is " + std::to_string(out_.count) + ", too small for its " +
                              std::to_string(params) + " parameters");
        out_.paramWords = params;
        return RVAL_OK;
    }
    JixResult Range(const char* what, uint32_t value, uint32_t min, uint32_t max)
    {
        if (value < min || value > max)
            return RefuseHere(std::string(what) + " " + std::to_string(value) + " is not in " +
                              std::to_string(min) + ".." + std::to_string(max));
        return RVAL_OK;
    }
    uint32_t PlaneBpp(uint32_t plane) const { return ctx_.mixedBpp ? cfg_.PlaneBpp(plane) : ctx_.currentBpp; }

    // Pixel rows: `words` payload words of `width` pixels at `bpp`; with
    // `height` 0 the height follows from the payload.
    JixResult Pixels(uint32_t width, uint32_t height, uint32_t bpp)
    {
        if (width == 0)
            return RefuseHere("width 0");
        // width is at least 1 here, so a row has at least one word and the divisions below cannot
        // be by 0.
        const auto perRow = SimWordsPerRow(width, bpp);
        if (!perRow)
            return RefuseHere(std::to_string(bpp) + " bits per pixel cannot be printed");
        const uint64_t words = out_.PayloadWords();
        if (height == 0) {
            // With 13 words per row, 39 payload words give height 3, while 40 are refused.
            if (words == 0 || words % *perRow != 0)
                return RefuseHere(std::to_string(words) + " pixel words are not whole rows of " +
                                  std::to_string(*perRow) + " words (width " + std::to_string(width) + ", " +
                                  std::to_string(bpp) + " bpp)");
            if (words / *perRow > UINT32_MAX)
                return RefuseHere("too many rows");
            height = static_cast<uint32_t>(words / *perRow);
        } else if (words != *perRow * height) {
            return RefuseHere(std::to_string(words) + " pixel words, but " + std::to_string(width) + " x " +
                              std::to_string(height) + " at " + std::to_string(bpp) + " bpp needs " +
                              std::to_string(*perRow * height));
        }
        out_.width = width;
        out_.height = height;
        out_.bpp = bpp;
        return RVAL_OK;
    }

    JixResult Pcc(uint32_t pcc) { return Range("PCC", pcc, 1, cfg_.pccsAttached); }
    JixResult Head(uint32_t head) { return Range("head", head, 1, cfg_.headsPerPcc); }
    JixResult Plane(uint32_t plane) { return Range("plane", plane, 1, cfg_.numPlanes); }

// Leaves the calling method with the first result that is not RVAL_OK, so later checks may rely on
// earlier ones. The do/while makes it one statement.
#define PROBIX_SIM_CHECK(expr)          \
    do {                                \
        const JixResult r_ = (expr);    \
        if (r_ != RVAL_OK)              \
            return r_;                  \
    } while (false)

    JixResult Parameters()
    {
        switch (out_.id) {
        case PCMD_STARTJOB:
            PROBIX_SIM_CHECK(Exactly(4));
            PROBIX_SIM_CHECK(Range("job type", P(1), JT_PRELOAD, JT_SCAN));
            return Range("resolution", P(2), RES_HIGH, RES_LOW);
        case PCMD_STARTFDOC:
            return Exactly(1);
        case PCMD_STARTPDOC:
            PROBIX_SIM_CHECK(Exactly(1));
            return Range("copies", P(0), 1, UINT32_MAX);
        case PCMD_STARTSCAN:
            PROBIX_SIM_CHECK(Exactly(1));
            return Range("scan direction", P(0), SD_FWD, SD_REV);
        case PCMD_ENDDOC:
        case PCMD_ENDJOB:
        case PCMD_REPEAT_END:
            return Exactly(0);
        case PCMD_REPEAT_START:
            PROBIX_SIM_CHECK(Exactly(1));
            return Range("repeat count", P(0), 1, UINT32_MAX);
        case PCMD_IMAGE:
            PROBIX_SIM_CHECK(AtLeast(4));
            // Checked before PlaneBpp() looks the plane up, as the payload size depends on its
            // bits per pixel.
            PROBIX_SIM_CHECK(Plane(P(0)));
            out_.plane = P(0), out_.x = P(1), out_.y = P(2);
            return Pixels(P(3), 0, PlaneBpp(P(0)));
        case PCMD_BIGIMAGE:
            PROBIX_SIM_CHECK(AtLeast(5));
            PROBIX_SIM_CHECK(Plane(P(0)));
            out_.plane = P(0), out_.x = P(1), out_.y = P(2);
            // Pixels() takes height 0 as a request to work it out from the payload, so an explicit
            // 0 has to be refused here.
            if (P(4) == 0)
                return RefuseHere("height 0");
            return Pixels(P(3), P(4), PlaneBpp(P(0)));
        case PCMD_DMM_STATICIMAGE:
            PROBIX_SIM_CHECK(AtLeast(4));
            PROBIX_SIM_CHECK(Range("static reference", P(0), 0, kStaticReferences - 1));
            PROBIX_SIM_CHECK(Plane(P(1)));
            out_.plane = P(1), out_.y = P(2);
            return Pixels(P(3), 0, PlaneBpp(P(1)));
        case PCMD_CF_TRANSLATEIMAGE:
            PROBIX_SIM_CHECK(AtLeast(14));
            if (P(6) == 0)
                return RefuseHere("height 0");
            // No plane is taken from this command, so the current bits per pixel apply even in
            // mixed mode.
            return Pixels(P(2), P(6), ctx_.currentBpp);
        case PCMD_HEADIMAGE:
            PROBIX_SIM_CHECK(AtLeast(3));
            PROBIX_SIM_CHECK(Pcc(P(0)));
            return Head(P(1));
        case PCMD_CARD_WRITE:
            PROBIX_SIM_CHECK(AtLeast(2));
            return Pcc(P(0));
        case PCMD_CARD_PRINT:
            PROBIX_SIM_CHECK(Exactly(5));
            PROBIX_SIM_CHECK(Pcc(P(0)));
            PROBIX_SIM_CHECK(Head(P(1)));
            return Range("x length", P(3), 1, UINT32_MAX);
        case PCMD_FILEIMAGE:
            PROBIX_SIM_CHECK(Exactly(5));
            out_.plane = P(0) & 0xFFFF;  // the constant word: plane 1
            out_.x = P(1), out_.y = P(2);
            if (P(3) == 0 && P(4) == 0)
                return RefuseHere("no file path");
            return RVAL_OK;
        case PCMD_SORT:
            PROBIX_SIM_CHECK(Exactly(2));
            PROBIX_SIM_CHECK(Range("PCC", P(0), 1, 8));
            return Range("sort output", P(1), 0, 5);
        case PCMD_SETRES:
            // The second parameter is optional, so neither Exactly() nor AtLeast() fits and
            // paramWords is set by hand.
            if (out_.count != 1 && out_.count != 2)
                return RefuseHere("word 1 is " + std::to_string(out_.count) + ", not 1 or 2");
            out_.paramWords = out_.count;
            PROBIX_SIM_CHECK(Range("resolution", P(0), 0, RES_LOW));
            return out_.count == 2 ? Range("reverse flag", P(1), 0, 1) : RVAL_OK;
        case PCMD_DMM_STATIC:
            PROBIX_SIM_CHECK(Exactly(3));
            return Range("static reference", P(0), 0, kStaticReferences - 1);
        case PCMD_CF_STOREIMAGE:
            return Exactly(8);
        case PCMD_FILEDOC:
            return Exactly(32);
        case PCMD_ROTATE:
            return Exactly(5);
        case PCMD_NOZZLECOMP:
            PROBIX_SIM_CHECK(Exactly(14));
            PROBIX_SIM_CHECK(Plane(P(0)));
            return Range("enable", P(1), 0, 1);
        // Reached by an identifier that CommandName() knows but that has no checks above.
        default:
            return Refuse("unknown command identifier 0x" + Hex(out_.id));
        }
    }
#undef PROBIX_SIM_CHECK

    const uint32_t* w_;
    const SimDecodeContext& ctx_;
    const SimConfig& cfg_;
    SimCommand& out_;
    std::string& why_;
};

}  // namespace

// With a null buffer out is left as it was. why is written on refusal only, so a caller must not
// take old text in it for a new error.
JixResult DecodeCommand(const uint32_t* words, const SimDecodeContext& context, SimCommand& out, std::string& why)
{
    if (words == nullptr) {
        why = "no command buffer";
        return RVAL_BADPARAM;
    }
    return Decoder(words, context, out, why).Run();
}
