#include "job/nozzles/SaneScanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cstring>
#include <functional>
#include <mutex>

namespace {

std::mutex g_saneLock;  // one SANE session at a time

constexpr size_t kMaxBytes = size_t{1} << 30;  // a page larger than this is refused, not read on

// sane_init ... sane_exit around one use.
class SaneSession {
public:
    SaneSession() { status_ = sane_init(nullptr, nullptr); }
    ~SaneSession()
    {
        if (status_ == SANE_STATUS_GOOD)
            sane_exit();
    }
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;
    bool Ok() const { return status_ == SANE_STATUS_GOOD; }
    SANE_Status Status() const { return status_; }

private:
    SANE_Status status_;
};

class SaneDevice {
public:
    explicit SaneDevice(SANE_Handle handle) : handle_(handle) {}
    ~SaneDevice()
    {
        sane_cancel(handle_);
        sane_close(handle_);
    }
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;
    SANE_Handle Handle() const { return handle_; }

private:
    SANE_Handle handle_;
};

std::string Why(SANE_Status status) { return sane_strstatus(status); }

// Sets the option of that name where the device has it and it can be set.
void SetOption(SANE_Handle handle, const char* name, const std::function<void(const SANE_Option_Descriptor&, int)>& set)
{
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (d == nullptr)
            return;
        if (d->name != nullptr && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_SETTABLE(d->cap)) {
            set(*d, i);
            return;
        }
    }
}

void ChooseGrey(SANE_Handle handle, uint32_t dpi)
{
    SetOption(handle, SANE_NAME_SCAN_MODE, [&](const SANE_Option_Descriptor& d, int i) {
        if (d.type != SANE_TYPE_STRING || d.constraint_type != SANE_CONSTRAINT_STRING_LIST)
            return;
        for (const SANE_String_Const* s = d.constraint.string_list; *s != nullptr; ++s)
            if (std::strcmp(*s, SANE_VALUE_SCAN_MODE_GRAY) == 0) {
                std::string value(*s);
                value.resize(std::max<size_t>(value.size() + 1, size_t(d.size)), '\0');
                sane_control_option(handle, i, SANE_ACTION_SET_VALUE, value.data(), nullptr);
            }
    });
    SetOption(handle, SANE_NAME_BIT_DEPTH, [&](const SANE_Option_Descriptor& d, int i) {
        SANE_Int depth = 8;
        if (d.type == SANE_TYPE_INT)
            sane_control_option(handle, i, SANE_ACTION_SET_VALUE, &depth, nullptr);
    });
    SetOption(handle, SANE_NAME_SCAN_RESOLUTION, [&](const SANE_Option_Descriptor& d, int i) {
        SANE_Word value = d.type == SANE_TYPE_FIXED ? SANE_FIX(double(dpi)) : SANE_Word(dpi);
        if (d.type == SANE_TYPE_INT || d.type == SANE_TYPE_FIXED)
            sane_control_option(handle, i, SANE_ACTION_SET_VALUE, &value, nullptr);
    });
}

// The frame's bytes as 8-bit grey rows.
QImage ToGrey(const SANE_Parameters& p, const std::vector<uint8_t>& bytes, std::string& error)
{
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0) {
        error = "the scanner sent an empty page";
        return {};
    }
    const int lines = int(bytes.size() / size_t(p.bytes_per_line));
    const int width = p.pixels_per_line;
    const bool grey = p.format == SANE_FRAME_GRAY;
    if (lines <= 0 || (!grey && p.format != SANE_FRAME_RGB) || (p.depth != 1 && p.depth != 8 && p.depth != 16) ||
        (!grey && p.depth == 1)) {
        error = lines <= 0 ? "the scanner sent no whole line" : "the scanner sends a format this reader does not take";
        return {};
    }
    QImage image(width, lines, QImage::Format_Grayscale8);
    if (image.isNull()) {
        error = "no memory for the scanned page";
        return {};
    }
    const int channels = grey ? 1 : 3;
    for (int y = 0; y < lines; ++y) {
        const uint8_t* in = bytes.data() + size_t(y) * size_t(p.bytes_per_line);
        uint8_t* out = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            if (p.depth == 1) {
                out[x] = (in[x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255;  // 1 is black
                continue;
            }
            int sum = 0;
            for (int c = 0; c < channels; ++c) {
                const size_t at = size_t(x * channels + c) * (p.depth / 8);
                uint16_t v = in[at];
                if (p.depth == 16) {
                    uint16_t word;
                    std::memcpy(&word, in + at, 2);
                    v = word >> 8;
                }
                sum += v;
            }
            out[x] = uint8_t(sum / channels);
        }
    }
    return image;
}

}  // namespace

bool IsScannerName(const std::string& name) { return name.rfind("sane:", 0) == 0; }

std::string ScannerDevice(const std::string& name) { return IsScannerName(name) ? name.substr(5) : name; }

std::vector<std::string> ScannerDevices(std::string& error)
{
    std::lock_guard guard(g_saneLock);
    SaneSession session;
    if (!session.Ok()) {
        error = "SANE does not start: " + Why(session.Status());
        return {};
    }
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_TRUE);
    std::vector<std::string> names;
    for (const SANE_Device** d = list; status == SANE_STATUS_GOOD && d != nullptr && *d != nullptr; ++d)
        names.emplace_back((*d)->name);
    if (names.empty())
        error = status == SANE_STATUS_GOOD ? "SANE finds no scanner" : "SANE lists no scanners: " + Why(status);
    return names;
}

QImage AcquireScan(const std::string& device, uint32_t dpi, std::string& error)
{
    std::lock_guard guard(g_saneLock);
    SaneSession session;
    if (!session.Ok()) {
        error = "SANE does not start: " + Why(session.Status());
        return {};
    }
    std::string name = device;
    if (name.empty()) {
        const SANE_Device** list = nullptr;
        if (sane_get_devices(&list, SANE_TRUE) == SANE_STATUS_GOOD && list != nullptr && list[0] != nullptr)
            name = list[0]->name;
        if (name.empty()) {
            error = "SANE finds no scanner";
            return {};
        }
    }
    SANE_Handle handle = nullptr;
    const SANE_Status opened = sane_open(name.c_str(), &handle);
    if (opened != SANE_STATUS_GOOD) {
        error = "cannot open the scanner " + name + ": " + Why(opened);
        return {};
    }
    SaneDevice scanner(handle);
    ChooseGrey(handle, dpi);
    const SANE_Status started = sane_start(handle);
    if (started != SANE_STATUS_GOOD) {
        error = "the scanner " + name + " does not start: " + Why(started);
        return {};
    }
    SANE_Parameters parameters{};
    if (const SANE_Status s = sane_get_parameters(handle, &parameters); s != SANE_STATUS_GOOD) {
        error = "the scanner " + name + " gives no page size: " + Why(s);
        return {};
    }
    if (!parameters.last_frame) {
        error = "the scanner " + name + " sends colour in separate frames, which this reader does not take";
        return {};
    }
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(size_t{1} << 16);
    for (;;) {
        SANE_Int got = 0;
        const SANE_Status s = sane_read(handle, chunk.data(), SANE_Int(chunk.size()), &got);
        if (s == SANE_STATUS_EOF)
            break;
        if (s != SANE_STATUS_GOOD) {
            error = "the scan from " + name + " failed: " + Why(s);
            return {};
        }
        if (bytes.size() + size_t(got) > kMaxBytes) {
            error = "the scan from " + name + " is larger than 1 GB";
            return {};
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    return ToGrey(parameters, bytes, error);
}
