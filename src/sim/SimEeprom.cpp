#include "sim/SimEeprom.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "engine/EngineCodes.h"
#include "sim/SimFaults.h"

namespace {

constexpr size_t kMaxText = 4095;      // the status query's buffer holds 4096 bytes with the NUL
constexpr size_t kItemsInText = 128;   // items the text lists

// The members of a generated text, without the closing brace.
std::string DefaultJson(const SimConfig& config, uint32_t pcc, uint32_t head)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"HeadType\":%u,\"SerialNumber\":%u,\"Pcc\":%u,\"Head\":%u,\"ManufactureDate\":\"2024-03-18\","
                  "\"NozzleCount\":%u,\"Calibration\":{\"DriveVoltage\":23.5,\"TemperatureOffset\":%u.%u}",
                  config.headType, config.SerialNumber(pcc, head), pcc, head, kSimEepromNozzleCount, head / 10,
                  head % 10);
    return text;
}

std::string ItemsText(const std::vector<uint16_t>& items, size_t count)
{
    std::string text;
    char word[8];
    for (size_t i = 0; i < std::min(count, items.size()); ++i) {
        std::snprintf(word, sizeof word, i == 0 ? "%04X" : " %04X", static_cast<unsigned>(items[i]));
        text += word;
    }
    return text;
}

std::string ChecksumText(const std::vector<uint16_t>& items)
{
    uint32_t sum = 0;
    for (uint16_t item : items)
        sum += item;
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(sum & 0xFFFF));
    return text;
}

// `base`, an object without its closing brace, with the members that
// describe the items, as long as the text fits the status query: the list of
// items goes first when it does not.
std::string WithItems(const std::string& base, const std::vector<uint16_t>& items)
{
    const char* separator = base.size() > 1 ? "," : "";
    for (size_t listed : {kItemsInText, size_t{0}}) {
        std::string text = base + separator + "\"ItemCount\":" + std::to_string(items.size());
        if (listed != 0)
            text += ",\"Items\":\"" + ItemsText(items, listed) + "\"";
        text += ",\"Checksum\":\"" + ChecksumText(items) + "\"}";
        if (text.size() <= kMaxText)
            return text;
    }
    return base + "}";
}

// A configured object with the members that describe the items; the text
// as configured when it is no object or the result does not fit.
std::string ConfiguredWithItems(const std::string& configured, const std::vector<uint16_t>& items)
{
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    try {
        if (!reader->parse(configured.data(), configured.data() + configured.size(), &root, &errors) ||
            !root.isObject())
            return configured;
    } catch (const std::exception&) {
        return configured;  // nested deeper than the reader's limit: reported as configured
    }
    for (const char* member : {"ItemCount", "Items", "Checksum"})
        root.removeMember(member);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string base = Json::writeString(writer, root);
    base.pop_back();  // the closing brace
    const std::string text = WithItems(base, items);
    return text.size() <= kMaxText ? text : configured;
}

std::vector<uint16_t> DefaultItems(const SimConfig& config, uint32_t pcc, uint32_t head)
{
    std::vector<uint16_t> items(config.eepromItems);
    const uint32_t serial = config.SerialNumber(pcc, head);
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = static_cast<uint16_t>(serial * 31 + i * 0x0101);
    return items;
}

}  // namespace

SimEeprom::SimEeprom(const SimConfig& config, const SimClock& clock, SimFaults& faults)
    : headsPerPcc_(config.headsPerPcc), duration_(clock.Duration(config.eepromMs)), faults_(faults)
{
    heads_.resize(size_t{config.pccsAttached} * config.headsPerPcc);
    for (uint32_t pcc = 1; pcc <= config.pccsAttached; ++pcc)
        for (uint32_t head = 1; head <= config.headsPerPcc; ++head) {
            Head& h = At(pcc, head);
            h.generated = DefaultJson(config, pcc, head);
            h.items = DefaultItems(config, pcc, head);
        }
    for (const auto& e : config.eeproms) {
        Head& h = At(e.pcc, e.head);
        if (e.json)
            h.configured = e.json;
        if (!e.items.empty()) {
            h.items.assign(config.eepromItems, 0xFFFF);  // erased cells read as all ones
            std::copy(e.items.begin(), e.items.end(), h.items.begin());
        }
    }
}

// Finishes an operation whose time is up.
void SimEeprom::Settle(Head& h, SimClock::Micros now)
{
    if (!h.busy || now < h.doneAt)
        return;
    h.busy = false;
    if (h.writing && !h.failed) {
        std::copy(h.writeItems.begin(), h.writeItems.end(), h.items.begin() + h.writeAddress);
        h.written = true;
    }
    h.writing = false;
    h.writeItems.clear();
}

void SimEeprom::Start(Head& h, SimClock::Micros now)
{
    h.busy = true;
    h.doneAt = now + duration_;
    // Whether it fails is settled now, so the outcome does not depend on
    // when the state is asked for.
    h.failed = faults_.Check(SimOp::EepromOperation).has_value();
}

JixResult SimEeprom::Control(uint32_t pcc, uint32_t head, EepromControlBlock& block, SimClock::Micros now)
{
    if (block.size != sizeof(EepromControlBlock))
        return RVAL_STRUCT_SIZE_MISMATCH;
    if (block.operation > EEPROM_OP_GET_STATE)
        return RVAL_BADPARAM;
    std::lock_guard guard(lock_);
    Head& h = At(pcc, head);
    Settle(h, now);
    const auto state = [&h] { return h.busy ? EEPROM_STATE_BUSY : h.failed ? EEPROM_STATE_FAILED : EEPROM_STATE_IDLE; };

    switch (block.operation) {
    case EEPROM_OP_GET_STATE:
        break;
    case EEPROM_OP_GET_DATA: {
        if (h.busy)
            break;
        const uint32_t count = std::min(block.itemCount, kBlockItems);
        if (uint64_t{block.address} + count > h.items.size())
            return RVAL_BADPARAM;
        std::copy_n(h.items.begin() + block.address, count, block.data);
        block.itemCount = count;
        break;
    }
    case EEPROM_OP_FORCE_READ:
        if (h.busy)
            return RVAL_BUSY;
        Start(h, now);
        break;
    case EEPROM_OP_WRITE:
        if (h.busy)
            return RVAL_BUSY;
        if (block.itemCount == 0 || block.itemCount > kBlockItems ||
            uint64_t{block.address} + block.itemCount > h.items.size())
            return RVAL_BADPARAM;
        h.writing = true;
        h.writeAddress = block.address;
        h.writeItems.assign(block.data, block.data + block.itemCount);
        Start(h, now);
        break;
    }
    Settle(h, now);  // an instant engine (time scale 0) is done at once
    block.state = state();
    return RVAL_OK;
}

std::string SimEeprom::Json(uint32_t pcc, uint32_t head, SimClock::Micros now)
{
    std::lock_guard guard(lock_);
    Head& h = At(pcc, head);
    Settle(h, now);
    if (!h.configured)
        return WithItems(h.generated, h.items);
    if (h.configured->empty() || !h.written)
        return *h.configured;
    return ConfiguredWithItems(*h.configured, h.items);
}

std::vector<uint16_t> SimEeprom::Items(uint32_t pcc, uint32_t head) const
{
    std::lock_guard guard(lock_);
    return heads_[(pcc - 1) * headsPerPcc_ + head - 1].items;
}
