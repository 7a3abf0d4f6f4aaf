#include "engine/PrintBarLayout.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include "engine/EngineCodes.h"

namespace {

constexpr uint32_t kMaxPcc = 255;
constexpr uint32_t kMaxHead = 255;
constexpr uint32_t kMaxHeadsPerPlane = 1024;
constexpr uint32_t kMaxDpi = 100000;

// Reads a layout, keeping the first error with the dotted key that caused it.
class LayoutReader {
public:
    LayoutReader(const std::string& base, std::string& error) : base_(base), error_(error) {}

    std::optional<PrintBarLayout> Read(const Json::Value& root)
    {
        PrintBarLayout layout;
        if (!root.isObject()) {
            Fail(base_.empty() ? "(top level)" : base_, "must be a JSON object");
            return std::nullopt;
        }
        Keys(root, base_, {"head_type", "x_dpi", "y_dpi", "nozzles", "rows", "overlap", "planes"});
        uint32_t nozzles = 0;
        uint32_t rows = 1;
        uint32_t overlap = 0;
        Opt(root, base_, "head_type", [&](auto& v, auto k) { U32(v, k, layout.headType, 0, 255); });
        Opt(root, base_, "x_dpi", [&](auto& v, auto k) { U32(v, k, layout.xResolution, 1, kMaxDpi); });
        Opt(root, base_, "y_dpi", [&](auto& v, auto k) { U32(v, k, layout.yResolution, 1, kMaxDpi); });
        Opt(root, base_, "nozzles", [&](auto& v, auto k) { U32(v, k, nozzles, 1, PrintBarLayout::kMaxNozzles); });
        Opt(root, base_, "rows", [&](auto& v, auto k) { U32(v, k, rows, 1, PrintBarLayout::kMaxRows); });
        Opt(root, base_, "overlap", [&](auto& v, auto k) { U32(v, k, overlap, 0, PrintBarLayout::kMaxNozzles); });
        const std::string planesKey = Join(base_, "planes");
        if (ok() && !root.isMember("planes"))
            Fail(planesKey, "is missing: the layout names the heads of each plane");
        if (!ok())
            return std::nullopt;
        const Json::Value& planes = root["planes"];
        if (!planes.isArray() || planes.empty() || planes.size() > PrintBarLayout::kMaxPlanes) {
            Fail(planesKey, "must be an array of 1 to 32 planes");
            return std::nullopt;
        }
        std::set<uint32_t> planeNumbers;
        std::set<std::pair<uint32_t, uint32_t>> heads;
        for (Json::ArrayIndex i = 0; ok() && i < planes.size(); ++i) {
            LayoutPlane plane = Plane(planes[i], Index(planesKey, i), nozzles, rows, overlap);
            if (!ok())
                break;
            if (!planeNumbers.insert(plane.plane).second)
                Fail(Join(Index(planesKey, i), "plane"), "names plane " + std::to_string(plane.plane) + " again");
            for (size_t h = 0; ok() && h < plane.heads.size(); ++h)
                if (!heads.insert({plane.heads[h].pcc, plane.heads[h].head}).second)
                    Fail(Index(Join(Index(planesKey, i), "heads"), static_cast<Json::ArrayIndex>(h)),
                         "names PCC " + std::to_string(plane.heads[h].pcc) + " head " +
                             std::to_string(plane.heads[h].head) + ", which another entry names already");
            layout.planes.push_back(std::move(plane));
        }
        if (!ok())
            return std::nullopt;
        return layout;
    }

private:
    bool ok() const { return error_.empty(); }
    void Fail(const std::string& key, const std::string& what)
    {
        if (ok())
            error_ = "key '" + key + "' " + what;
    }
    static std::string Join(const std::string& base, const std::string& key)
    {
        return base.empty() ? key : base + "." + key;
    }
    static std::string Index(const std::string& base, Json::ArrayIndex i)
    {
        return base + "[" + std::to_string(i) + "]";
    }
    void Keys(const Json::Value& obj, const std::string& base, std::initializer_list<const char*> known)
    {
        for (const auto& name : obj.getMemberNames())
            if (std::none_of(known.begin(), known.end(), [&](const char* k) { return name == k; }))
                Fail(Join(base, name), "is not a known key");
    }
    template <typename F>
    void Opt(const Json::Value& obj, const std::string& base, const char* key, F&& read)
    {
        if (ok() && obj.isMember(key))
            read(obj[key], Join(base, key));
    }
    bool U32(const Json::Value& v, const std::string& key, uint32_t& out, uint32_t min, uint32_t max)
    {
        if (!v.isNumeric() || v.isBool() || !std::isfinite(v.asDouble()) || std::floor(v.asDouble()) != v.asDouble()) {
            Fail(key, "must be a whole number");
            return false;
        }
        const double value = v.asDouble();
        if (value < min || value > max) {
            Fail(key, "must be between " + std::to_string(min) + " and " + std::to_string(max));
            return false;
        }
        out = static_cast<uint32_t>(value);
        return true;
    }

    LayoutPlane Plane(const Json::Value& p, const std::string& b, uint32_t nozzles, uint32_t rows, uint32_t overlap)
    {
        LayoutPlane plane;
        plane.overlap = overlap;
        if (!p.isObject()) {
            Fail(b, "must be a JSON object");
            return plane;
        }
        Keys(p, b, {"plane", "overlap", "heads"});
        Opt(p, b, "plane", [&](auto& v, auto k) { U32(v, k, plane.plane, 1, PrintBarLayout::kMaxPlanes); });
        Opt(p, b, "overlap", [&](auto& v, auto k) { U32(v, k, plane.overlap, 0, PrintBarLayout::kMaxNozzles); });
        if (ok() && plane.plane == 0)
            Fail(b, "needs a \"plane\" number");
        const std::string hk = Join(b, "heads");
        if (ok() && (!p.isMember("heads") || !p["heads"].isArray() || p["heads"].empty() ||
                     p["heads"].size() > kMaxHeadsPerPlane))
            Fail(hk, "must be an array of 1 to 1024 heads, in order across the web");
        for (Json::ArrayIndex i = 0; ok() && i < p["heads"].size(); ++i)
            plane.heads.push_back(Head(p["heads"][i], Index(hk, i), nozzles, rows));
        for (size_t i = 0; ok() && i < plane.heads.size(); ++i) {
            const LayoutHead& h = plane.heads[i];
            if (plane.heads.size() > 1 && plane.overlap >= h.nozzles)
                Fail(Join(b, "overlap"), "must be below the nozzle count of every head of the plane (" +
                                             std::to_string(h.nozzles) + ")");
        }
        return plane;
    }

    LayoutHead Head(const Json::Value& h, const std::string& b, uint32_t nozzles, uint32_t rows)
    {
        LayoutHead head;
        head.nozzles = nozzles;
        head.rows = rows;
        if (!h.isObject()) {
            Fail(b, "must be a JSON object");
            return head;
        }
        Keys(h, b, {"pcc", "head", "nozzles", "rows"});
        Opt(h, b, "pcc", [&](auto& v, auto k) { U32(v, k, head.pcc, 1, kMaxPcc); });
        Opt(h, b, "head", [&](auto& v, auto k) { U32(v, k, head.head, 1, kMaxHead); });
        Opt(h, b, "nozzles", [&](auto& v, auto k) { U32(v, k, head.nozzles, 1, PrintBarLayout::kMaxNozzles); });
        Opt(h, b, "rows", [&](auto& v, auto k) { U32(v, k, head.rows, 1, PrintBarLayout::kMaxRows); });
        if (ok() && (head.pcc == 0 || head.head == 0))
            Fail(b, "needs both \"pcc\" and \"head\"");
        else if (ok() && head.nozzles == 0)
            Fail(Join(b, "nozzles"), "is missing (give it here or for the whole layout)");
        else if (ok() && head.rows > head.nozzles)
            Fail(Join(b, "rows"), "must not exceed the head's nozzles");
        return head;
    }

    std::string base_;
    std::string& error_;
};

std::optional<Json::Value> ParseJson(std::istream& in, std::string& error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["rejectDupKeys"] = true;
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, in, &root, &errors);
    } catch (const std::exception& e) {
        errors = e.what();  // nesting deeper than the reader's limit
    }
    if (!parsed) {
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' '))
            errors.pop_back();
        error = "not valid JSON: " + errors;
        return std::nullopt;
    }
    return root;
}

}  // namespace

const LayoutPlane* PrintBarLayout::Plane(uint32_t plane) const
{
    for (const LayoutPlane& p : planes)
        if (p.plane == plane)
            return &p;
    return nullptr;
}

PlaneRows::PlaneRows(LayoutPlane plane) : plane_(std::move(plane))
{
    uint32_t start = 0;
    for (size_t i = 0; i < plane_.heads.size(); ++i) {
        starts_.push_back(start);
        height_ = start + plane_.heads[i].nozzles;
        start = height_ - (i + 1 < plane_.heads.size() ? plane_.overlap : 0);
    }
}

uint32_t PlaneRows::FirstPrinting(uint32_t index) const
{
    // The earlier head keeps the first half of the shared rows, rounded up.
    const uint32_t o = plane_.overlap;
    return index == 0 ? 1 : o - o / 2 + 1;
}

uint32_t PlaneRows::LastPrinting(uint32_t index) const
{
    const uint32_t n = plane_.heads[index].nozzles;
    return index + 1 == plane_.heads.size() ? n : n - plane_.overlap / 2;
}

std::optional<NozzleRef> PlaneRows::NozzleAt(uint32_t row) const
{
    if (row >= height_)
        return std::nullopt;
    // The last head whose start is at or before the row, then back one if
    // the row lies in the part of the overlap the earlier head keeps.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), row);
    uint32_t index = static_cast<uint32_t>(it - starts_.begin()) - 1;
    uint32_t nozzle = row - starts_[index] + 1;
    if (nozzle < FirstPrinting(index)) {
        --index;
        nozzle = row - starts_[index] + 1;
    }
    return NozzleRef{index, nozzle};
}

std::optional<uint32_t> PlaneRows::IndexOf(uint32_t pcc, uint32_t head) const
{
    for (size_t i = 0; i < plane_.heads.size(); ++i)
        if (plane_.heads[i].pcc == pcc && plane_.heads[i].head == head)
            return static_cast<uint32_t>(i);
    return std::nullopt;
}

std::optional<uint32_t> KnownNozzleCount(uint32_t headType)
{
    switch (headType) {
    case HT_SPECTRA: return 256;
    case HT_HSS: return 1024;
    case HT_RG5: return 1280;
    case HT_STARFIRE: return 1024;
    default: return std::nullopt;
    }
}

PrintBarLayout DefaultPrintBarLayout(const EngineBarFacts& facts)
{
    PrintBarLayout layout;
    layout.headType = facts.headType;
    layout.xResolution = std::clamp<uint32_t>(facts.xResolution, 1, kMaxDpi);
    layout.yResolution = layout.xResolution;
    const uint32_t nozzles = std::clamp<uint32_t>(
        facts.nozzlesReported.value_or(KnownNozzleCount(facts.headType).value_or(kFallbackNozzleCount)), 1,
        PrintBarLayout::kMaxNozzles);
    const uint32_t planes = std::clamp<uint32_t>(facts.planes, 1, PrintBarLayout::kMaxPlanes);
    const size_t total = facts.activeHeads.size();
    const size_t perPlane = std::max<size_t>(1, total / planes);
    for (uint32_t p = 0; p < planes && p * perPlane < total; ++p) {
        LayoutPlane plane;
        plane.plane = p + 1;
        for (size_t i = p * perPlane; i < (p + 1) * perPlane && i < total; ++i)
            plane.heads.push_back(LayoutHead{facts.activeHeads[i].first, facts.activeHeads[i].second, nozzles, 1});
        layout.planes.push_back(std::move(plane));
    }
    return layout;
}

std::optional<uint32_t> NozzleCountOfEepromText(const std::string& text)
{
    std::istringstream in(text);
    std::string error;
    const std::optional<Json::Value> root = ParseJson(in, error);
    if (!root || !root->isObject() || !(*root)["NozzleCount"].isUInt())
        return std::nullopt;
    const uint32_t count = (*root)["NozzleCount"].asUInt();
    if (count == 0 || count > PrintBarLayout::kMaxNozzles)
        return std::nullopt;
    return count;
}

std::optional<PrintBarLayout> ParsePrintBarLayout(const Json::Value& root, const std::string& base,
                                                  std::string& error)
{
    error.clear();
    return LayoutReader(base, error).Read(root);
}

std::optional<PrintBarLayout> PrintBarLayoutFromText(const std::string& text, std::string& error)
{
    std::istringstream in(text);
    const std::optional<Json::Value> root = ParseJson(in, error);
    if (!root)
        return std::nullopt;
    return ParsePrintBarLayout(*root, "", error);
}

std::optional<PrintBarLayout> LoadPrintBarLayout(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the layout file '" + path + "'";
        return std::nullopt;
    }
    const std::optional<Json::Value> root = ParseJson(in, error);
    std::optional<PrintBarLayout> layout;
    if (root)
        layout = ParsePrintBarLayout(*root, "", error);
    if (!layout)
        error = "layout file '" + path + "': " + error;
    return layout;
}

std::string PrintBarLayoutText(const PrintBarLayout& layout)
{
    Json::Value root(Json::objectValue);
    root["head_type"] = layout.headType;
    root["x_dpi"] = layout.xResolution;
    root["y_dpi"] = layout.yResolution;
    Json::Value planes(Json::arrayValue);
    for (const LayoutPlane& p : layout.planes) {
        Json::Value plane(Json::objectValue);
        plane["plane"] = p.plane;
        plane["overlap"] = p.overlap;
        Json::Value heads(Json::arrayValue);
        for (const LayoutHead& h : p.heads) {
            Json::Value head(Json::objectValue);
            head["pcc"] = h.pcc;
            head["head"] = h.head;
            head["nozzles"] = h.nozzles;
            head["rows"] = h.rows;
            heads.append(head);
        }
        plane["heads"] = heads;
        planes.append(plane);
    }
    root["planes"] = planes;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root) + "\n";
}
