#include "sim/SimConfig.h"

#include <json/json.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "engine/Commands.h"

namespace {

// Indexed by the value of SimOp, so the order has to match the enum. A name missing at the end
// would leave a null pointer in the table, and SimOpByName() would then compare a string with
// null.
constexpr const char* kOpNames[kSimOpCount] = {
    "JixAbort", "JixDisconnect", "JixGetCardStatus", "JixGetHeadStatus", "JixGetLogMessage",
    "JixGetPccStatus", "JixGetPrinterStatus", "JixIsBusy", "JixConnect", "JixSendCommand",
    "JixSetHeadPower", "JixGoHome", "JixSetParam", "JixSetSignal", "JixLoadWaveformFile",
    "JixUpdateWaveform", "JixUpdateEncoderResolution", "JixUpdateXOffsets", "JixSendMonitorCommand",
    "JixStartPrintEngine", "JixStopPrintEngine", "JixGetEngineMessage", "JixGetPrinterConfig",
    "JixMoveStepper", "JixSetParamEx", "JixGetParamEx", "JixSendLaneCommand", "JixHaltPrintLane",
    "JixReloadParamEx", "JixQueryStatus", "JixSetStringEx", "JixGetStringEx", "JixEepromControl",
    "JixMakeAddress", "JixSendLaneFile", "JixSendMessage",
    "document", "card", "eeprom",
};

// RecordName() casts the position of a name to SimRecord, so the order has to match that enum.
constexpr const char* kRecordNames[] = {
    "printer_status", "pcc_status", "head_status", "card_status", "printer_config", "pcc_setup", "head_eeprom",
};

bool IsPixelBpp(uint64_t bpp) { return bpp == 1 || bpp == 2 || bpp == 3 || bpp == 4 || bpp == 8; }

// Reads one JSON object into a SimConfig, remembering the first error with
// the dotted name of the key that caused it.
class ConfigReader {
public:
    // error must be empty on entry, because ok() takes any text in it as a failure that has
    // already happened.
    ConfigReader(SimConfig& config, std::string& error) : config_(config), error_(error) {}

    void Read(const Json::Value& root)
    {
        if (!Object(root, ""))
            return;
        Keys(root, "", {"system", "timing", "queue", "cards", "eeprom", "faults", "output", "power_supply", "layout",
                        "nozzles"});
        if (root.isMember("system")) System(root["system"]);
        if (root.isMember("timing")) Timing(root["timing"]);
        if (root.isMember("queue")) Queue(root["queue"]);
        if (root.isMember("cards")) Cards(root["cards"]);
        if (root.isMember("eeprom")) Eeprom(root["eeprom"]);
        if (root.isMember("faults")) Faults(root["faults"]);
        if (root.isMember("output")) Output(root["output"]);
        if (root.isMember("power_supply")) PowerSupply(root["power_supply"]);
        if (ok() && root.isMember("layout")) Layout(root["layout"]);
        if (root.isMember("nozzles")) Nozzles(root["nozzles"]);
        if (ok()) Check();
        if (ok()) CheckBar();
    }

private:
    bool ok() const { return error_.empty(); }

    // Keeps the first error and ignores later ones, which may be just its consequences. It returns
    // false in either case so that a reader can report and leave in one statement.
    bool Fail(const std::string& key, const std::string& what)
    {
        if (ok())
            error_ = "simulated engine configuration: key '" + key + "' " + what;
        return false;
    }

    // Keys at the top level have no base: "" and "queue" give "queue", while "queue" and "bytes"
    // give "queue.bytes".
    static std::string Join(const std::string& base, const std::string& key)
    {
        return base.empty() ? key : base + "." + key;
    }
    static std::string Index(const std::string& base, Json::ArrayIndex i)
    {
        return base + "[" + std::to_string(i) + "]";
    }

    bool Object(const Json::Value& v, const std::string& key)
    {
        if (!v.isObject())
            return Fail(key.empty() ? "(top level)" : key, "must be a JSON object");
        return true;
    }
    bool Array(const Json::Value& v, const std::string& key)
    {
        if (!v.isArray())
            return Fail(key, "must be an array");
        return true;
    }

    // Unknown keys are errors: a misspelt key would otherwise be ignored.
    void Keys(const Json::Value& obj, const std::string& base, std::initializer_list<const char*> known)
    {
        // The list passed in must name each key the section reads; one that is read but not listed
        // would be refused here. Going on after a failure does no harm, as Fail() keeps the first.
        for (const auto& name : obj.getMemberNames()) {
            bool found = false;
            for (const char* k : known)
                found = found || name == k;
            if (!found)
                Fail(Join(base, name), "is not a known key");
        }
    }

    // An unsigned integer, given as a JSON number or as a string in decimal
    // or "0x" hexadecimal (handy for bit masks).
    bool U64(const Json::Value& v, const std::string& key, uint64_t& out, uint64_t min, uint64_t max)
    {
        uint64_t value = 0;
        if (v.isString()) {
            const std::string text = v.asString();
            char* end = nullptr;
            // strtoull() sets errno on overflow but does not reset it on success, so an old value
            // would look like an error.
            errno = 0;
            // Base 0 picks the base from the prefix: "0x11E" gives 286, and a leading 0 means
            // octal, so "010" gives 8.
            value = std::strtoull(text.c_str(), &end, 0);
            // strtoull() would turn "-1" into the largest 64-bit value instead of failing, hence
            // the test for a minus sign. Text left over after the digits, as in "12ms", is refused
            // through end.
            if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0)
                return Fail(key, "must be an unsigned integer (decimal or 0x hexadecimal), not \"" + text + "\"");
        } else if (v.isUInt64() && (v.isIntegral() || std::floor(v.asDouble()) == v.asDouble())) {
            value = v.asUInt64();
        } else {
            return Fail(key, "must be an unsigned integer");
        }
        if (value < min || value > max)
            return Fail(key, "must be between " + std::to_string(min) + " and " + std::to_string(max));
        out = value;
        return true;
    }
    bool U32(const Json::Value& v, const std::string& key, uint32_t& out, uint64_t min = 0,
             uint64_t max = UINT32_MAX)
    {
        uint64_t value = 0;
        if (!U64(v, key, value, min, max))
            return false;
        // Lossless as long as the caller's max fits in 32 bits, as the default one does.
        out = static_cast<uint32_t>(value);
        return true;
    }
    // A signed 32-bit integer, as a JSON number or a string ("-15", "0x7FFFFFFF").
    bool I32(const Json::Value& v, const std::string& key, int32_t& out)
    {
        // Read in 64 bits and range-checked afterwards, so "0xFFFFFFFF" is refused as 4294967295
        // instead of turning into -1.
        int64_t value = 0;
        if (v.isString()) {
            const std::string text = v.asString();
            char* end = nullptr;
            errno = 0;
            value = std::strtoll(text.c_str(), &end, 0);
            if (text.empty() || *end != '\0' || errno != 0)
                return Fail(key, "must be an integer, not \"" + text + "\"");
        } else if (v.isInt64() && !v.isBool() && std::floor(v.asDouble()) == v.asDouble()) {
            value = v.asInt64();
        } else {
            return Fail(key, "must be an integer");
        }
        if (value < INT32_MIN || value > INT32_MAX)
            return Fail(key, "must be between " + std::to_string(INT32_MIN) + " and " + std::to_string(INT32_MAX));
        out = static_cast<int32_t>(value);
        return true;
    }
    bool Number(const Json::Value& v, const std::string& key, double& out, double min, double max)
    {
        if (!v.isNumeric() || v.isBool() || !std::isfinite(v.asDouble()))
            return Fail(key, "must be a number");
        const double value = v.asDouble();
        if (value < min || value > max) {
            std::ostringstream range;
            range << "must be between " << min << " and " << max;
            return Fail(key, range.str());
        }
        out = value;
        return true;
    }
    bool String(const Json::Value& v, const std::string& key, std::string& out)
    {
        if (!v.isString())
            return Fail(key, "must be a string");
        out = v.asString();
        return true;
    }
    bool Bool(const Json::Value& v, const std::string& key, bool& out)
    {
        if (!v.isBool())
            return Fail(key, "must be true or false");
        out = v.asBool();
        return true;
    }

    // Runs read on the value of key with its full dotted name, unless the key is absent or an
    // error is already recorded. That makes keys optional and, after a first error, turns the
    // remaining calls in a section into no-ops.
    template <typename F>
    void Opt(const Json::Value& obj, const std::string& base, const char* key, F&& read)
    {
        if (ok() && obj.isMember(key))
            read(obj[key], Join(base, key));
    }

    void System(const Json::Value& s)
    {
        const std::string b = "system";
        if (!Object(s, b))
            return;
        Keys(s, b, {"pccs_required", "pccs_attached", "heads_per_pcc", "hdcs_per_pcc", "active_heads", "head_type",
                    "planes", "y_interlace", "job_lanes", "control_bits", "mode_bits", "bpp_mask", "current_bpp",
                    "bpp_by_plane", "words_per_column", "data_path_mask", "struct_version", "engine_version",
                    "engine_build", "pcc_firmware_version", "pcc_fpga_version", "base_x_resolution",
                    "serial_numbers", "raw_voltages"});
        auto& c = config_;
        Opt(s, b, "pccs_required", [&](auto& v, auto k) { U32(v, k, c.pccsRequired, 1, SimConfig::kMaxPccs); });
        Opt(s, b, "pccs_attached", [&](auto& v, auto k) { U32(v, k, c.pccsAttached, 1, SimConfig::kMaxPccs); });
        Opt(s, b, "heads_per_pcc", [&](auto& v, auto k) { U32(v, k, c.headsPerPcc, 1, SimConfig::kMaxHeadsPerPcc); });
        Opt(s, b, "hdcs_per_pcc", [&](auto& v, auto k) { U32(v, k, c.hdcsPerPcc, 1, SimConfig::kMaxHeadsPerPcc); });
        Opt(s, b, "head_type", [&](auto& v, auto k) { U32(v, k, c.headType, 0, 68); });
        Opt(s, b, "planes", [&](auto& v, auto k) { U32(v, k, c.numPlanes, 1, SimConfig::kMaxPlanes); });
        Opt(s, b, "y_interlace", [&](auto& v, auto k) { U32(v, k, c.yInterlace, 0, 64); });
        Opt(s, b, "job_lanes", [&](auto& v, auto k) { U32(v, k, c.jobLanes, 1, 2); });
        Opt(s, b, "control_bits", [&](auto& v, auto k) { U32(v, k, c.controlBits); });
        Opt(s, b, "mode_bits", [&](auto& v, auto k) { U32(v, k, c.modeBits); });
        // Bit n stands for n bits per pixel, so 1, 2, 3, 4 and 8 add up to 2 + 4 + 8 + 16 + 256 =
        // 0x11E. A mask of 0 passes, and Check() then does not compare current_bpp with it.
        Opt(s, b, "bpp_mask", [&](auto& v, auto k) {
            if (U32(v, k, c.bppMask) && (c.bppMask & ~0x11Eu) != 0)
                Fail(k, "may only set bits 1, 2, 3, 4 and 8 (the bits per pixel the engine prints)");
        });
        Opt(s, b, "current_bpp", [&](auto& v, auto k) {
            if (U32(v, k, c.currentBpp) && !IsPixelBpp(c.currentBpp))
                Fail(k, "must be 1, 2, 3, 4 or 8");
        });
        Opt(s, b, "bpp_by_plane", [&](auto& v, auto k) {
            if (!Array(v, k))
                return;
            // There is no return after Fail(), but the ok() test in the loop below keeps it from
            // running past the end of bppByPlane.
            if (v.size() > SimConfig::kMaxPlanes)
                Fail(k, "has more than 32 entries");
            // Entry i belongs to plane i + 1. A short list leaves the other planes as they were,
            // and PlaneBpp() gives those that hold 0 the current bits per pixel.
            for (Json::ArrayIndex i = 0; ok() && i < v.size(); ++i)
                if (U32(v[i], Index(k, i), c.bppByPlane[i]) && !IsPixelBpp(c.bppByPlane[i]))
                    Fail(Index(k, i), "must be 1, 2, 3, 4 or 8");
        });
        Opt(s, b, "words_per_column", [&](auto& v, auto k) { U32(v, k, c.wordsPerColumn, 1, 1u << 20); });
        Opt(s, b, "data_path_mask", [&](auto& v, auto k) { U32(v, k, c.dataPathMask, 0, 3); });
        Opt(s, b, "struct_version", [&](auto& v, auto k) { U32(v, k, c.structVersion); });
        Opt(s, b, "engine_version", [&](auto& v, auto k) { U32(v, k, c.engineVersion, 0, INT32_MAX); });
        Opt(s, b, "engine_build", [&](auto& v, auto k) { U32(v, k, c.engineBuild); });
        Opt(s, b, "pcc_firmware_version", [&](auto& v, auto k) { U32(v, k, c.pccFirmwareVersion); });
        Opt(s, b, "pcc_fpga_version", [&](auto& v, auto k) { U32(v, k, c.pccFpgaVersion); });
        Opt(s, b, "base_x_resolution", [&](auto& v, auto k) { U32(v, k, c.baseXResolution, 1, 100000); });
        Opt(s, b, "active_heads", [&](auto& v, auto k) {
            if (!Array(v, k))
                return;
            // One mask for each listed PCC, starting with no heads: [[1, 3], []] gives PCC 1 the
            // mask 1 + 4 = 5 and switches off all heads of PCC 2. HeadActive() treats an attached
            // PCC beyond the list differently, with all its heads active.
            c.activeHeads.assign(v.size(), 0);
            for (Json::ArrayIndex p = 0; ok() && p < v.size(); ++p) {
                const std::string pk = Index(k, p);
                if (!Array(v[p], pk))
                    return;
                for (Json::ArrayIndex i = 0; ok() && i < v[p].size(); ++i) {
                    uint32_t head = 0;
                    // The shift needs head to be at least 1, which the range in U32() ensures; a
                    // refused value sets no bit.
                    if (U32(v[p][i], Index(pk, i), head, 1, SimConfig::kMaxHeadsPerPcc))
                        c.activeHeads[p] |= 1u << (head - 1);
                }
            }
        });
        Opt(s, b, "serial_numbers", [&](auto& v, auto k) {
            if (!Array(v, k))
                return;
            // Listed heads keep just what is given here, even 0. Heads beyond their PCC's list,
            // and PCCs beyond this one, get a made-up number from SerialNumber().
            c.serialNumbers.assign(v.size(), {});
            for (Json::ArrayIndex p = 0; ok() && p < v.size(); ++p) {
                const std::string pk = Index(k, p);
                if (!Array(v[p], pk))
                    return;
                c.serialNumbers[p].assign(v[p].size(), 0);
                for (Json::ArrayIndex i = 0; ok() && i < v[p].size(); ++i)
                    U32(v[p][i], Index(pk, i), c.serialNumbers[p][i], 0, INT32_MAX);
            }
        });
        Opt(s, b, "raw_voltages", [&](auto& v, auto k) {
            if (!Array(v, k))
                return;
            if (v.size() > SimConfig::kRawVoltages) {
                Fail(k, "lists more than " + std::to_string(SimConfig::kRawVoltages) + " channels");
                return;
            }
            // Giving this key replaces the whole set: channels after the last one listed become 0
            // and do not keep their defaults.
            c.rawVoltages.fill(0);
            for (Json::ArrayIndex i = 0; ok() && i < v.size(); ++i)
                I32(v[i], Index(k, i), c.rawVoltages[i]);
        });
    }

    void Timing(const Json::Value& t)
    {
        const std::string b = "timing";
        if (!Object(t, b))
            return;
        Keys(t, b, {"time_scale", "document_print_ms", "print_speed", "default_doc_width", "connect_ms",
                    "head_power_up_ms", "abort_busy_ms", "card_bytes_per_second", "stepper_speed_hz", "eeprom_ms",
                    "waveform_write_ms", "startup_ms", "ready_grace_ms"});
        auto& c = config_;
        // One day in milliseconds, 86400 * 1000 = 86400000, the upper limit of the duration keys
        // below. Durations may be 0, whereas speeds, widths and rates start at 1.
        constexpr double kDay = 86400e3;
        Opt(t, b, "time_scale", [&](auto& v, auto k) { Number(v, k, c.timeScale, 0, 1000); });
        Opt(t, b, "document_print_ms", [&](auto& v, auto k) {
            double ms = 0;
            if (Number(v, k, ms, 0, kDay))
                c.documentPrintMs = ms;
        });
        Opt(t, b, "print_speed", [&](auto& v, auto k) { U32(v, k, c.printSpeed, 1, INT32_MAX); });
        Opt(t, b, "default_doc_width", [&](auto& v, auto k) { U32(v, k, c.defaultDocWidth, 1, INT32_MAX); });
        Opt(t, b, "connect_ms", [&](auto& v, auto k) { Number(v, k, c.connectMs, 0, kDay); });
        Opt(t, b, "head_power_up_ms", [&](auto& v, auto k) { Number(v, k, c.headPowerUpMs, 0, kDay); });
        Opt(t, b, "abort_busy_ms", [&](auto& v, auto k) { Number(v, k, c.abortBusyMs, 0, kDay); });
        Opt(t, b, "card_bytes_per_second", [&](auto& v, auto k) { Number(v, k, c.cardBytesPerSecond, 1, 1e12); });
        Opt(t, b, "stepper_speed_hz", [&](auto& v, auto k) { U32(v, k, c.stepperSpeedHz, 1, 1000000); });
        Opt(t, b, "eeprom_ms", [&](auto& v, auto k) { Number(v, k, c.eepromMs, 0, kDay); });
        Opt(t, b, "waveform_write_ms", [&](auto& v, auto k) { Number(v, k, c.waveformWriteMs, 0, kDay); });
        Opt(t, b, "startup_ms", [&](auto& v, auto k) { Number(v, k, c.startupMs, 0, kDay); });
        Opt(t, b, "ready_grace_ms", [&](auto& v, auto k) { Number(v, k, c.readyGraceMs, 0, kDay); });
    }

    void Queue(const Json::Value& q)
    {
        const std::string b = "queue";
        if (!Object(q, b))
            return;
        Keys(q, b, {"commands", "bytes", "max_command_bytes", "card_operations"});
        auto& c = config_;
        Opt(q, b, "commands", [&](auto& v, auto k) { U32(v, k, c.queueCommands, 1, 1u << 24); });
        Opt(q, b, "bytes", [&](auto& v, auto k) { U64(v, k, c.queueBytes, 4096, 1ull << 40); });
        // The shift is done in 64 bits because the limit does not fit in 32. 16 GiB is 2^32 words
        // of 4 bytes, one word less than the longest command a 32-bit count can announce.
        Opt(q, b, "max_command_bytes", [&](auto& v, auto k) { U64(v, k, c.maxCommandBytes, 64, 16ull << 30); });
        Opt(q, b, "card_operations", [&](auto& v, auto k) { U32(v, k, c.cardQueueDepth, 1, 1u << 16); });
    }

    void Cards(const Json::Value& cards)
    {
        const std::string b = "cards";
        if (!Array(cards, b))
            return;
        // Entry i describes PCC i + 1. A listed PCC with a key left out gets the SimCardConfig
        // default for it; the 8 GB card in Card() is for attached PCCs beyond the list.
        config_.cards.assign(cards.size(), {});
        for (Json::ArrayIndex i = 0; ok() && i < cards.size(); ++i) {
            const std::string k = Index(b, i);
            if (!Object(cards[i], k))
                return;
            Keys(cards[i], k, {"sd_blocks", "cf_blocks"});
            Opt(cards[i], k, "sd_blocks", [&](auto& v, auto kk) { U32(v, kk, config_.cards[i].sdBlocks); });
            Opt(cards[i], k, "cf_blocks", [&](auto& v, auto kk) { U32(v, kk, config_.cards[i].cfBlocks); });
        }
    }

    void Eeprom(const Json::Value& e)
    {
        const std::string b = "eeprom";
        if (!Object(e, b))
            return;
        Keys(e, b, {"items_per_head", "heads"});
        Opt(e, b, "items_per_head", [&](auto& v, auto k) { U32(v, k, config_.eepromItems, 1, 65536); });
        Opt(e, b, "heads", [&](auto& v, auto k) {
            if (!Array(v, k))
                return;
            for (Json::ArrayIndex i = 0; ok() && i < v.size(); ++i)
                EepromHead(v[i], Index(k, i));
        });
    }

    void EepromHead(const Json::Value& h, const std::string& b)
    {
        if (!Object(h, b))
            return;
        Keys(h, b, {"pcc", "head", "json", "items"});
        // Filled in a local and added at the end if no error came up, so config_.eeproms holds
        // complete entries.
        SimEepromConfig head;
        Opt(h, b, "pcc", [&](auto& v, auto k) { U32(v, k, head.pcc, 1, SimConfig::kMaxPccs); });
        Opt(h, b, "head", [&](auto& v, auto k) { U32(v, k, head.head, 1, SimConfig::kMaxHeadsPerPcc); });
        // The ranges above start at 1, so a 0 here means that the key was left out.
        if (ok() && (head.pcc == 0 || head.head == 0))
            Fail(b, "needs both \"pcc\" and \"head\"");
        // A string is taken as the text itself, so it need not be valid JSON. Other values are
        // written back without line breaks or indentation: { "a" : 1 } becomes {"a":1}. The length
        // limit applies to the resulting text.
        Opt(h, b, "json", [&](auto& v, auto k) {
            if (v.isString()) {
                head.json = v.asString();
            } else {
                Json::StreamWriterBuilder writer;
                writer["indentation"] = "";
                head.json = Json::writeString(writer, v);
            }
            if (head.json->size() >= 4096)
                Fail(k, "gives a text of 4096 bytes or more; the status query holds at most 4095");
        });
        Opt(h, b, "items", [&](auto& v, auto k) {
            if (!Array(v, k))
                return;
            for (Json::ArrayIndex i = 0; ok() && i < v.size(); ++i) {
                uint32_t item = 0;
                if (U32(v[i], Index(k, i), item, 0, 0xFFFF))
                    head.items.push_back(static_cast<uint16_t>(item));
            }
        });
        if (ok())
            config_.eeproms.push_back(std::move(head));
    }

    void Faults(const Json::Value& f)
    {
        const std::string b = "faults";
        if (!Object(f, b))
            return;
        Keys(f, b, {"seed", "rules", "heads_never_ready", "absent_records"});
        Opt(f, b, "seed", [&](auto& v, auto k) { U64(v, k, config_.faultSeed, 0, UINT64_MAX); });
        Opt(f, b, "rules", [&](auto& v, auto k) {
            if (!Array(v, k))
                return;
            for (Json::ArrayIndex i = 0; ok() && i < v.size(); ++i)
                FaultRule(v[i], Index(k, i));
        });
        Opt(f, b, "heads_never_ready", [&](auto& v, auto k) {
            if (!Array(v, k))
                return;
            for (Json::ArrayIndex i = 0; ok() && i < v.size(); ++i) {
                const std::string hk = Index(k, i);
                if (!Object(v[i], hk))
                    return;
                Keys(v[i], hk, {"pcc", "head"});
                SimHeadRef ref;
                Opt(v[i], hk, "pcc", [&](auto& vv, auto kk) { U32(vv, kk, ref.pcc, 1, SimConfig::kMaxPccs); });
                Opt(v[i], hk, "head", [&](auto& vv, auto kk) { U32(vv, kk, ref.head, 1, SimConfig::kMaxHeadsPerPcc); });
                if (ok() && (ref.pcc == 0 || ref.head == 0))
                    Fail(hk, "needs both \"pcc\" and \"head\"");
                // An entry that failed is added as well, but ParseSimConfig() then drops the whole
                // config.
                config_.headsNeverReady.push_back(ref);
            }
        });
        Opt(f, b, "absent_records", [&](auto& v, auto k) {
            if (!Array(v, k))
                return;
            for (Json::ArrayIndex i = 0; ok() && i < v.size(); ++i)
                AbsentRecord(v[i], Index(k, i));
        });
    }

    bool RecordName(const Json::Value& v, const std::string& key, SimRecord& out)
    {
        std::string name;
        if (!String(v, key, name))
            return false;
        for (size_t i = 0; i < std::size(kRecordNames); ++i)
            if (name == kRecordNames[i]) {
                out = static_cast<SimRecord>(i);
                return true;
            }
        return Fail(key, "names no status record (\"" + name +
                             "\"); use printer_status, pcc_status, head_status, card_status, printer_config, "
                             "pcc_setup or head_eeprom");
    }

    // Two forms are accepted: a bare name like "card_status", which leaves pcc and head at their
    // defaults, or an object that can set them. Here 0 may be given for both numbers, which
    // heads_never_ready refuses.
    void AbsentRecord(const Json::Value& v, const std::string& b)
    {
        SimAbsentRecord rec;
        if (v.isString()) {
            if (RecordName(v, b, rec.record))
                config_.absentRecords.push_back(rec);
            return;
        }
        if (!Object(v, b))
            return;
        Keys(v, b, {"record", "pcc", "head"});
        if (!v.isMember("record")) {
            Fail(b, "needs a \"record\"");
            return;
        }
        // The result can be ignored: a failure is in error_, and both Opt() and the final ok()
        // look there.
        RecordName(v["record"], Join(b, "record"), rec.record);
        Opt(v, b, "pcc", [&](auto& vv, auto k) { U32(vv, k, rec.pcc, 0, SimConfig::kMaxPccs); });
        Opt(v, b, "head", [&](auto& vv, auto k) { U32(vv, k, rec.head, 0, SimConfig::kMaxHeadsPerPcc); });
        if (ok())
            config_.absentRecords.push_back(rec);
    }

    void FaultRule(const Json::Value& r, const std::string& b)
    {
        if (!Object(r, b))
            return;
        Keys(r, b,
             {"operation", "command", "result", "call", "calls", "probability", "printer_fault", "lane",
              "out_of_memory"});
        SimFaultRule rule;
        if (!r.isMember("operation")) {
            Fail(b, "needs an \"operation\"");
            return;
        }
        std::string name;
        if (!String(r["operation"], Join(b, "operation"), name))
            return;
        auto op = SimOpByName(name);
        if (!op) {
            Fail(Join(b, "operation"), "names no operation (\"" + name + "\")");
            return;
        }
        rule.op = *op;
        Opt(r, b, "command", [&](auto& v, auto k) {
            if (rule.op != SimOp::SendCommand && rule.op != SimOp::SendLaneCommand) {
                Fail(k, "applies only to JixSendCommand and JixSendLaneCommand");
                return;
            }
            if (v.isString() && v.asString().rfind("PCMD_", 0) == 0) {
                for (uint32_t low = 0; low < 256 && rule.command == 0; ++low) {
                    const char* cmd = CommandName(PCMD_ID_BASE | low);
                    if (cmd != nullptr && v.asString() == cmd)
                        rule.command = PCMD_ID_BASE | low;
                }
                if (rule.command == 0)
                    Fail(k, "names no command (\"" + v.asString() + "\")");
            } else if (U32(v, k, rule.command) && CommandName(rule.command) == nullptr) {
                Fail(k, "is not a command identifier");
            }
        });
        Opt(r, b, "result", [&](auto& v, auto k) { U32(v, k, rule.result, 0, 255); });
        int triggers = 0;
        Opt(r, b, "call", [&](auto& v, auto k) {
            ++triggers;
            if (U64(v, k, rule.firstCall, 1, UINT64_MAX))
                rule.lastCall = rule.firstCall;
        });
        Opt(r, b, "calls", [&](auto& v, auto k) {
            ++triggers;
            if (!v.isArray() || v.size() != 2) {
                Fail(k, "must be [first, last], counting calls from 1");
                return;
            }
            if (U64(v[0], Index(k, 0), rule.firstCall, 1, UINT64_MAX) &&
                U64(v[1], Index(k, 1), rule.lastCall, 1, UINT64_MAX) && rule.lastCall < rule.firstCall)
                Fail(k, "ends before it starts");
        });
        Opt(r, b, "probability", [&](auto& v, auto k) {
            ++triggers;
            Number(v, k, rule.probability, 0, 1);
        });
        Opt(r, b, "printer_fault", [&](auto& v, auto k) { Bool(v, k, rule.printerFault); });
        Opt(r, b, "out_of_memory", [&](auto& v, auto k) {
            // Only a call the program makes can throw into the program.
            if (rule.op == SimOp::Document || rule.op == SimOp::CardOperation || rule.op == SimOp::EepromOperation)
                Fail(k, "applies only to library operations");
            else
                Bool(v, k, rule.outOfMemory);
        });
        Opt(r, b, "lane", [&](auto& v, auto k) {
            if (rule.op != SimOp::SendLaneCommand && rule.op != SimOp::SendLaneFile &&
                rule.op != SimOp::HaltPrintLane && rule.op != SimOp::Document) {
                Fail(k, "applies only to JixSendLaneCommand, JixSendLaneFile, JixHaltPrintLane and document");
                return;
            }
            U32(v, k, rule.lane, 1, 2);
        });
        if (ok() && triggers != 1)
            Fail(b, "needs exactly one of \"call\", \"calls\" and \"probability\"");
        if (ok())
            config_.faults.push_back(rule);
    }

    void Output(const Json::Value& o)
    {
        const std::string b = "output";
        if (!Object(o, b))
            return;
        Keys(o, b, {"folder", "feedback_file", "pdf_dpi"});
        Opt(o, b, "folder", [&](auto& v, auto k) { String(v, k, config_.outputFolder); });
        Opt(o, b, "feedback_file", [&](auto& v, auto k) { String(v, k, config_.feedbackFile); });
        Opt(o, b, "pdf_dpi", [&](auto& v, auto k) { Number(v, k, config_.pdfDpi, 10, 2400); });
    }

    void PowerSupply(const Json::Value& p)
    {
        const std::string b = "power_supply";
        if (!Object(p, b))
            return;
        Keys(p, b, {"link", "pcc_boot_ms"});
        auto& c = config_.powerSupply;
        Opt(p, b, "link", [&](auto& v, auto k) {
            if (String(v, k, c.link) && c.link.empty())
                Fail(k, "must name a path");
        });
        Opt(p, b, "pcc_boot_ms", [&](auto& v, auto k) { Number(v, k, c.pccBootMs, 0, 600000); });
    }

    void Layout(const Json::Value& l)
    {
        std::string error;
        config_.layout = ParsePrintBarLayout(l, "layout", error);
        if (!config_.layout)
            error_ = "simulated engine configuration: " + error;
    }

    void NozzleFaults(const Json::Value& list, const std::string& b, std::vector<SimNozzleFault>& out,
                      const char* extra)
    {
        if (!Array(list, b))
            return;
        for (Json::ArrayIndex i = 0; ok() && i < list.size(); ++i) {
            const std::string k = Index(b, i);
            const Json::Value& e = list[i];
            if (!Object(e, k))
                return;
            if (extra != nullptr)
                Keys(e, k, {"pcc", "head", "nozzles", extra});
            else
                Keys(e, k, {"pcc", "head", "nozzles"});
            SimNozzleFault fault;
            Opt(e, k, "pcc", [&](auto& v, auto kk) { U32(v, kk, fault.pcc, 1, SimConfig::kMaxPccs); });
            Opt(e, k, "head", [&](auto& v, auto kk) { U32(v, kk, fault.head, 1, SimConfig::kMaxHeadsPerPcc); });
            Opt(e, k, "nozzles", [&](auto& v, auto kk) {
                if (!Array(v, kk))
                    return;
                for (Json::ArrayIndex n = 0; ok() && n < v.size(); ++n) {
                    uint32_t nozzle = 0;
                    if (U32(v[n], Index(kk, n), nozzle, 1, PrintBarLayout::kMaxNozzles))
                        fault.nozzles.push_back(nozzle);
                }
            });
            Opt(e, k, "ink", [&](auto& v, auto kk) { Number(v, kk, fault.ink, 0, 1); });
            Opt(e, k, "rows", [&](auto& v, auto kk) {
                if (I32(v, kk, fault.rows) && (fault.rows == 0 || fault.rows < -64 || fault.rows > 64))
                    Fail(kk, "must be between -64 and 64, and not 0");
            });
            if (ok() && (fault.pcc == 0 || fault.head == 0))
                Fail(k, "needs both \"pcc\" and \"head\"");
            if (ok())
                out.push_back(std::move(fault));
        }
    }

    void Nozzles(const Json::Value& n)
    {
        const std::string b = "nozzles";
        if (!Object(n, b))
            return;
        Keys(n, b, {"dead", "weak", "deviated", "dropout"});
        auto& c = config_.nozzles;
        Opt(n, b, "dead", [&](auto& v, auto k) { NozzleFaults(v, k, c.dead, nullptr); });
        Opt(n, b, "weak", [&](auto& v, auto k) { NozzleFaults(v, k, c.weak, "ink"); });
        Opt(n, b, "deviated", [&](auto& v, auto k) { NozzleFaults(v, k, c.deviated, "rows"); });
        Opt(n, b, "dropout", [&](auto& v, auto k) {
            if (!Object(v, k))
                return;
            Keys(v, k, {"probability", "seed"});
            Opt(v, k, "probability", [&](auto& vv, auto kk) { Number(vv, kk, c.dropout, 0, 1); });
            Opt(v, k, "seed", [&](auto& vv, auto kk) { U64(vv, kk, c.dropoutSeed, 0, UINT64_MAX); });
        });
    }

    // The layout names heads and planes the system has; every faulty nozzle
    // is a nozzle of a head of the layout.
    void CheckBar()
    {
        const auto& c = config_;
        if (c.layout) {
            for (size_t p = 0; ok() && p < c.layout->planes.size(); ++p) {
                const LayoutPlane& plane = c.layout->planes[p];
                const std::string k = "layout.planes[" + std::to_string(p) + "]";
                if (plane.plane > c.numPlanes)
                    Fail(k + ".plane", "names a plane above system.planes");
                for (size_t h = 0; ok() && h < plane.heads.size(); ++h)
                    if (plane.heads[h].pcc > c.pccsAttached || plane.heads[h].head > c.headsPerPcc)
                        Fail(k + ".heads[" + std::to_string(h) + "]", "names a head that the system does not have");
            }
        }
        const PrintBarLayout layout = c.BarLayout();
        const auto check = [&](const std::vector<SimNozzleFault>& faults, const char* name) {
            for (size_t i = 0; ok() && i < faults.size(); ++i) {
                const std::string k = std::string("nozzles.") + name + "[" + std::to_string(i) + "]";
                const LayoutHead* found = nullptr;
                for (const LayoutPlane& plane : layout.planes)
                    for (const LayoutHead& head : plane.heads)
                        if (head.pcc == faults[i].pcc && head.head == faults[i].head)
                            found = &head;
                if (found == nullptr) {
                    Fail(k, "names a head that prints no plane of the layout");
                    return;
                }
                for (uint32_t n : faults[i].nozzles)
                    if (n > found->nozzles)
                        Fail(k + ".nozzles", "names nozzle " + std::to_string(n) + " of a head of " +
                                                 std::to_string(found->nozzles) + " nozzles");
            }
        };
        check(c.nozzles.dead, "dead");
        check(c.nozzles.weak, "weak");
        check(c.nozzles.deviated, "deviated");
    }

    // Cross-key consistency, once every key has been read.
    void Check()
    {
        const auto& c = config_;
        // Heads are split evenly over the HDCs: 8 heads on 4 HDCs are 2 each, while 8 on 3 leave a
        // remainder of 2 and are refused. In the bpp test a mask of 0x12 stands for 1 and 4 bpp,
        // so current_bpp 2, whose bit has the value 4, is refused. The lists may be shorter than
        // pccs_attached but not longer.
        if (c.headsPerPcc % c.hdcsPerPcc != 0)
            Fail("system.hdcs_per_pcc", "must divide system.heads_per_pcc (each HDC drives the same number of heads)");
        else if (c.bppMask != 0 && (c.bppMask & (1u << c.currentBpp)) == 0)
            Fail("system.current_bpp", "is not in system.bpp_mask");
        else if (c.activeHeads.size() > c.pccsAttached)
            Fail("system.active_heads", "lists more PCCs than system.pccs_attached");
        else if (c.serialNumbers.size() > c.pccsAttached)
            Fail("system.serial_numbers", "lists more PCCs than system.pccs_attached");
        else if (c.cards.size() > c.pccsAttached)
            Fail("cards", "lists more PCCs than system.pccs_attached");
        // Shifting out the heads that exist leaves a non-zero rest if a higher one is set: with 4
        // heads, head 5 is bit 4, and 16 >> 4 = 1 is refused.
        for (size_t p = 0; ok() && p < c.activeHeads.size(); ++p)
            if (c.activeHeads[p] >> c.headsPerPcc != 0)
                Fail("system.active_heads[" + std::to_string(p) + "]", "names a head above system.heads_per_pcc");
        for (size_t p = 0; ok() && p < c.serialNumbers.size(); ++p)
            if (c.serialNumbers[p].size() > c.headsPerPcc)
                Fail("system.serial_numbers[" + std::to_string(p) + "]", "lists more heads than system.heads_per_pcc");
        // Tested against the final head counts and item limit; EepromHead() itself compares pcc
        // and head just with kMaxPccs and kMaxHeadsPerPcc.
        for (size_t i = 0; ok() && i < c.eeproms.size(); ++i) {
            const auto& e = c.eeproms[i];
            const std::string k = "eeprom.heads[" + std::to_string(i) + "]";
            if (e.pcc > c.pccsAttached || e.head > c.headsPerPcc)
                Fail(k, "names a head that the system does not have");
            else if (e.items.size() > c.eepromItems)
                Fail(k + ".items", "holds more than eeprom.items_per_head items");
        }
        for (size_t i = 0; ok() && i < c.faults.size(); ++i)
            if (c.faults[i].lane > c.jobLanes)
                Fail("faults.rules[" + std::to_string(i) + "].lane", "names a lane that the system does not have");
        for (size_t i = 0; ok() && i < c.headsNeverReady.size(); ++i) {
            const auto& h = c.headsNeverReady[i];
            if (h.pcc > c.pccsAttached || h.head > c.headsPerPcc)
                Fail("faults.heads_never_ready[" + std::to_string(i) + "]", "names a head that the system does not have");
        }
    }

    SimConfig& config_;
    std::string& error_;
};

}  // namespace

const char* SimOpName(SimOp op)
{
    const auto i = static_cast<size_t>(op);
    return i < kSimOpCount ? kOpNames[i] : "unknown";
}

// The reverse of SimOpName(): the position of the exact, case-sensitive match is the enum value.
// FaultRule() depends on nullopt for unknown names.
std::optional<SimOp> SimOpByName(const std::string& name)
{
    for (size_t i = 0; i < kSimOpCount; ++i)
        if (name == kOpNames[i])
            return static_cast<SimOp>(i);
    return std::nullopt;
}

// Numbers count from 1, and heads the system does not have are never active.
bool SimConfig::HeadActive(uint32_t pcc, uint32_t head) const
{
    if (pcc < 1 || pcc > pccsAttached || head < 1 || head > headsPerPcc)
        return false;
    // A PCC without an entry in active_heads has all its heads active, so an empty list means a
    // full system.
    if (pcc > activeHeads.size())
        return true;
    // >> binds before &, so head n is bit n - 1: for mask 5, head 3 gives 5 >> 2 = 1 and is
    // active, head 2 gives 5 >> 1 = 2, whose lowest bit is 0.
    return (activeHeads[pcc - 1] >> (head - 1) & 1) != 0;
}

// A configured number wins. Otherwise one is made from the position: PCC 2, head 3 gives 210000 +
// 200 + 3 = 210203, which differs for each head as long as head stays below 100. Numbers are not
// checked against the system, so a head it lacks gets one too.
uint32_t SimConfig::SerialNumber(uint32_t pcc, uint32_t head) const
{
    if (pcc >= 1 && pcc <= serialNumbers.size() && head >= 1 && head <= serialNumbers[pcc - 1].size())
        return serialNumbers[pcc - 1][head - 1];
    return 210000 + pcc * 100 + head;
}

// Three cases: a listed PCC gets its entry, an attached one beyond the list the standard card, and
// any other number, 0 included, a default SimCardConfig.
SimCardConfig SimConfig::Card(uint32_t pcc) const
{
    if (pcc >= 1 && pcc <= cards.size())
        return cards[pcc - 1];
    if (pcc >= 1 && pcc <= pccsAttached)
        return SimCardConfig{15523840, 0};  // an 8 GB SD card, no compact flash
    return {};
}

// 0 in bppByPlane stands for no own value, so such a plane, like a number outside 1..kMaxPlanes,
// gets currentBpp.
uint32_t SimConfig::PlaneBpp(uint32_t plane) const
{
    if (plane >= 1 && plane <= kMaxPlanes && bppByPlane[plane - 1] != 0)
        return bppByPlane[plane - 1];
    return currentBpp;
}

PrintBarLayout SimConfig::BarLayout() const
{
    if (layout)
        return *layout;
    // What the program reads from this system: head type, planes, active
    // heads, the PCC's X resolution and the first active head's EEPROM.
    EngineBarFacts facts;
    facts.headType = headType;
    facts.planes = numPlanes;
    facts.xResolution = baseXResolution;
    for (uint32_t pcc = 1; pcc <= pccsAttached; ++pcc)
        for (uint32_t head = 1; head <= headsPerPcc; ++head)
            if (HeadActive(pcc, head))
                facts.activeHeads.emplace_back(pcc, head);
    facts.nozzlesReported = kSimEepromNozzleCount;
    if (!facts.activeHeads.empty())
        for (const SimEepromConfig& e : eeproms)
            if (e.pcc == facts.activeHeads[0].first && e.head == facts.activeHeads[0].second && e.json)
                facts.nozzlesReported = NozzleCountOfEepromText(*e.json);
    return DefaultPrintBarLayout(facts);
}

// error decides whether the result counts: on failure a default config comes back, which by itself
// cannot be told from a real one. Clearing it first is required, since ConfigReader would take old
// text for a failure and skip most keys.
SimConfig ParseSimConfig(const Json::Value& root, std::string& error)
{
    error.clear();
    SimConfig config;
    ConfigReader(config, error).Read(root);
    return error.empty() ? config : SimConfig{};
}

namespace {

std::optional<SimConfig> ReadSimConfig(std::istream& in, const std::string& name, std::string& error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["rejectDupKeys"] = true;
    Json::Value root;
    std::string parseErrors;
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, in, &root, &parseErrors);
    } catch (const std::exception& e) {
        // The reader gives up on nesting deeper than its stack limit by
        // throwing; that is a malformed file like any other.
        parseErrors = e.what();
    }
    if (!parsed) {
        while (!parseErrors.empty() && (parseErrors.back() == '\n' || parseErrors.back() == ' '))
            parseErrors.pop_back();
        error = "simulated engine configuration '" + name + "' is not valid JSON: " + parseErrors;
        return std::nullopt;
    }
    SimConfig config = ParseSimConfig(root, error);
    if (!error.empty()) {
        error = name + ": " + error;
        return std::nullopt;
    }
    return config;
}

}  // namespace

std::optional<SimConfig> LoadSimConfig(const std::string& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open the simulated engine configuration '" + path + "'";
        return std::nullopt;
    }
    return ReadSimConfig(file, path, error);
}

std::optional<SimConfig> ParseSimConfigText(const std::string& text, const std::string& name, std::string& error)
{
    std::istringstream in(text);
    return ReadSimConfig(in, name, error);
}
