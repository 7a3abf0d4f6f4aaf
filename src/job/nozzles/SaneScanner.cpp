#include "job/nozzles/SaneScanner.h"

#include <dlfcn.h>
#include <poll.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <type_traits>

namespace {

std::mutex g_saneLock;  // one scan at a time

constexpr size_t kMaxBytes = size_t{1} << 30;  // a page larger than this is refused, not read on

// What the program does on a stop signal stays as it was during a scan.
// Backends written for a reader process that run their reader on a thread
// set the process's SIGTERM back to its default when the reader starts
// (SANE's test backend does), which would end the program at the next
// SIGTERM instead of cancelling the scan; the scan puts it back after each
// call into the backend.
class StopSignalsKept {
public:
    StopSignalsKept()
    {
        for (size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], nullptr, &kept_[i]);
    }
    ~StopSignalsKept() { Restore(); }
    StopSignalsKept(const StopSignalsKept&) = delete;
    StopSignalsKept& operator=(const StopSignalsKept&) = delete;

    void Restore()
    {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction now {};
            sigaction(kSignals[i], nullptr, &now);
            if (now.sa_handler != kept_[i].sa_handler)
                sigaction(kSignals[i], &kept_[i], nullptr);
        }
    }

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> kept_{};
};

// SANE's functions, from the library loaded with dlopen on the first scan:
// a scan is rare, and libsane brings the USB and XML libraries with it,
// which every start of the program would otherwise load. The library stays
// loaded for the process: its backends keep threads and state in it.
struct SaneFunctions {
    decltype(&::sane_init) init = nullptr;
    decltype(&::sane_get_devices) getDevices = nullptr;
    decltype(&::sane_open) open = nullptr;
    decltype(&::sane_close) close = nullptr;
    decltype(&::sane_get_option_descriptor) getOptionDescriptor = nullptr;
    decltype(&::sane_control_option) controlOption = nullptr;
    decltype(&::sane_get_parameters) getParameters = nullptr;
    decltype(&::sane_start) start = nullptr;
    decltype(&::sane_read) read = nullptr;
    decltype(&::sane_cancel) cancel = nullptr;
    decltype(&::sane_set_io_mode) setIoMode = nullptr;
    decltype(&::sane_get_select_fd) getSelectFd = nullptr;
    decltype(&::sane_strstatus) strstatus = nullptr;
};

bool LoadSaneFunctions(const char* file, SaneFunctions& f, std::string& error)
{
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = std::string("SANE cannot be loaded (") + (why != nullptr ? why : file) +
                "); scanning needs it installed (Debian: apt-get install libsane1)";
        return false;
    }
    const char* missing = nullptr;
    const auto take = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        if (function == nullptr && missing == nullptr)
            missing = name;
    };
    take(f.init, "sane_init");
    take(f.getDevices, "sane_get_devices");
    take(f.open, "sane_open");
    take(f.close, "sane_close");
    take(f.getOptionDescriptor, "sane_get_option_descriptor");
    take(f.controlOption, "sane_control_option");
    take(f.getParameters, "sane_get_parameters");
    take(f.start, "sane_start");
    take(f.read, "sane_read");
    take(f.cancel, "sane_cancel");
    take(f.setIoMode, "sane_set_io_mode");
    take(f.getSelectFd, "sane_get_select_fd");
    take(f.strstatus, "sane_strstatus");
    if (missing != nullptr) {
        error = std::string(file) + " is not the SANE library: it has no " + missing;
        f = {};
        dlclose(library);
        return false;
    }
    return true;
}

// The loaded library; guarded by g_saneLock, as everything of SANE's is.
SaneFunctions g_sane;

// SANE, loaded and started on the first scan and kept for the process: it
// reads its configuration once per process anyway, and its backends stay
// loaded, so what one of them keeps (or loses, as the test backend loses
// its reader's buffer when a scan is cancelled) stays in a library the
// process knows. Called under g_saneLock; a failed load or start is tried
// again on the next scan.
bool StartSane(std::string& error)
{
    static bool started = false;
    if (started)
        return true;
    if (g_sane.init == nullptr && !LoadSaneFunctions(kSaneLibraryFile, g_sane, error))
        return false;
    const SANE_Status status = g_sane.init(nullptr, nullptr);
    started = status == SANE_STATUS_GOOD;
    if (!started)
        error = std::string("SANE does not start: ") + g_sane.strstatus(status);
    return started;
}

class SaneDevice {
public:
    explicit SaneDevice(SANE_Handle handle) : handle_(handle) {}
    ~SaneDevice()
    {
        g_sane.cancel(handle_);
        g_sane.close(handle_);
    }
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;
    SANE_Handle Handle() const { return handle_; }

private:
    SANE_Handle handle_;
};

std::string Why(SANE_Status status) { return g_sane.strstatus(status); }

// Sets the option of that name where the device has it and it can be set.
void SetOption(SANE_Handle handle, const char* name, const std::function<void(const SANE_Option_Descriptor&, int)>& set)
{
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = g_sane.getOptionDescriptor(handle, i);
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
                g_sane.controlOption(handle, i, SANE_ACTION_SET_VALUE, value.data(), nullptr);
            }
    });
    SetOption(handle, SANE_NAME_BIT_DEPTH, [&](const SANE_Option_Descriptor& d, int i) {
        SANE_Int depth = 8;
        if (d.type == SANE_TYPE_INT)
            g_sane.controlOption(handle, i, SANE_ACTION_SET_VALUE, &depth, nullptr);
    });
    SetOption(handle, SANE_NAME_SCAN_RESOLUTION, [&](const SANE_Option_Descriptor& d, int i) {
        SANE_Word value = d.type == SANE_TYPE_FIXED ? SANE_FIX(double(dpi)) : SANE_Word(dpi);
        if (d.type == SANE_TYPE_INT || d.type == SANE_TYPE_FIXED)
            g_sane.controlOption(handle, i, SANE_ACTION_SET_VALUE, &value, nullptr);
    });
}

// The frame's bytes as 8-bit grey rows.
QImage ToGrey(const SANE_Parameters& p, const std::vector<uint8_t>& bytes, std::string& error)
{
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0) {
        error = "the scanner sent an empty page";
        return {};
    }
    const bool grey = p.format == SANE_FRAME_GRAY;
    if ((!grey && p.format != SANE_FRAME_RGB) || (p.depth != 1 && p.depth != 8 && p.depth != 16) ||
        (!grey && p.depth == 1)) {
        error = "the scanner sends a format this reader does not take (frame " + std::to_string(p.format) +
                ", depth " + std::to_string(p.depth) + ")";
        return {};
    }
    const int channels = grey ? 1 : 3;
    const uint64_t bitsPerLine = uint64_t(p.pixels_per_line) * uint64_t(channels) * uint64_t(p.depth);
    if (uint64_t(p.bytes_per_line) * 8 < bitsPerLine) {
        error = "the scanner's lines (" + std::to_string(p.bytes_per_line) + " bytes) are too short for " +
                std::to_string(p.pixels_per_line) + " pixels";
        return {};
    }
    const int lines = int(bytes.size() / size_t(p.bytes_per_line));
    const int width = p.pixels_per_line;
    if (lines <= 0) {
        error = "the scanner sent no whole line";
        return {};
    }
    QImage image(width, lines, QImage::Format_Grayscale8);
    if (image.isNull()) {
        error = "no memory for the scanned page";
        return {};
    }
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
                const size_t at = size_t(x * channels + c) * size_t(p.depth / 8);
                uint16_t v = in[at];
                if (p.depth == 16) {
                    uint16_t word;
                    std::memcpy(&word, in + at, 2);  // the machine's byte order
                    v = word >> 8;
                }
                sum += v;
            }
            out[x] = uint8_t(sum / channels);
        }
    }
    return image;
}

bool Cancelled(const ScanCancel* cancel, std::string& error)
{
    if (cancel == nullptr || !cancel->Cancelled())
        return false;
    error = kScanCancelled;
    return true;
}

// Waits until the device's descriptor has data, or the scan is cancelled.
// False, with `error`, when cancelled or the wait fails.
bool WaitForData(int device, const ScanCancel* cancel, std::string& error)
{
    for (;;) {
        pollfd fds[2] = {{device, POLLIN, 0}, {cancel != nullptr ? cancel->WakeDescriptor() : -1, POLLIN, 0}};
        const int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (Cancelled(cancel, error))
            return false;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("waiting for the scanner failed: ") + std::strerror(errno);
            return false;
        }
        if (fds[0].revents != 0)
            return true;  // data, or the end: sane_read says which
    }
}

// Reads the page's bytes after sane_start.
bool ReadPage(SANE_Handle handle, const SANE_Parameters& parameters, const std::string& name, ScanCancel* cancel,
              StopSignalsKept& stopSignals, std::vector<uint8_t>& bytes, std::string& error)
{
    // Where the device offers a descriptor, the scan waits on it together
    // with the cancel, so a device that sends nothing can still be left.
    SANE_Int fd = -1;
    const bool selectable = g_sane.getSelectFd(handle, &fd) == SANE_STATUS_GOOD && fd >= 0;
    if (selectable)
        g_sane.setIoMode(handle, SANE_TRUE);  // if refused, sane_read still has data once the wait ends
    if (parameters.lines > 0 && parameters.bytes_per_line > 0)
        bytes.reserve(std::min<size_t>(kMaxBytes, size_t(parameters.lines) * size_t(parameters.bytes_per_line)));
    std::vector<uint8_t> chunk(size_t{1} << 16);
    for (;;) {
        if (Cancelled(cancel, error))
            return false;
        if (selectable && !WaitForData(fd, cancel, error))
            return false;
        SANE_Int got = 0;
        const SANE_Status s = g_sane.read(handle, chunk.data(), SANE_Int(chunk.size()), &got);
        stopSignals.Restore();
        if (s == SANE_STATUS_EOF)
            return true;
        if (Cancelled(cancel, error))
            return false;
        if (s != SANE_STATUS_GOOD) {
            error = "the scan from " + name + " failed: " + Why(s);
            return false;
        }
        if (got < 0 || size_t(got) > chunk.size()) {
            error = "the scanner " + name + " reported a read of " + std::to_string(got) + " bytes";
            return false;
        }
        if (bytes.size() + size_t(got) > kMaxBytes) {
            error = "the scan from " + name + " is larger than 1 GB";
            return false;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        if (cancel != nullptr)
            cancel->AddReceived(uint64_t(got));
    }
}

}  // namespace

ScanCancel::ScanCancel() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ScanCancel::~ScanCancel()
{
    if (wake_ >= 0)
        close(wake_);
}

void ScanCancel::Cancel()
{
    cancelled_.store(true, std::memory_order_release);
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    }
}

std::string SaneLibraryProblem(const char* file)
{
    SaneFunctions functions;
    std::string error;
    return LoadSaneFunctions(file, functions, error) ? std::string() : error;
}

bool IsScannerName(const std::string& name) { return name.rfind("sane:", 0) == 0; }

std::string ScannerDevice(const std::string& name) { return IsScannerName(name) ? name.substr(5) : name; }

QImage AcquireScan(const std::string& device, uint32_t dpi, std::string& error, ScanCancel* cancel)
{
    std::unique_lock guard(g_saneLock, std::try_to_lock);
    if (!guard.owns_lock()) {
        error = "another scan still holds the scanner; scan again once it has ended";
        return {};
    }
    if (Cancelled(cancel, error))
        return {};
    StopSignalsKept kept;  // outlives the device, whose close ends a backend's reader
    if (!StartSane(error))
        return {};
    std::string name = device;
    if (name.empty()) {
        const SANE_Device** list = nullptr;
        if (g_sane.getDevices(&list, SANE_TRUE) == SANE_STATUS_GOOD && list != nullptr && list[0] != nullptr &&
            list[0]->name != nullptr)
            name = list[0]->name;
        if (Cancelled(cancel, error))
            return {};
        if (name.empty()) {
            error = "SANE finds no scanner (scanimage -L lists what it finds)";
            return {};
        }
    }
    SANE_Handle handle = nullptr;
    const SANE_Status opened = g_sane.open(name.c_str(), &handle);
    if (opened != SANE_STATUS_GOOD) {
        error = "cannot open the scanner '" + name + "': " + Why(opened);
        if (opened == SANE_STATUS_INVAL)
            error += " (no such device: scanimage -L lists the scanners SANE finds)";
        return {};
    }
    SaneDevice scanner(handle);
    kept.Restore();
    if (Cancelled(cancel, error))
        return {};
    ChooseGrey(handle, dpi);
    const SANE_Status started = g_sane.start(handle);
    kept.Restore();
    if (started != SANE_STATUS_GOOD) {
        error = "the scanner " + name + " does not start: " + Why(started);
        return {};
    }
    SANE_Parameters parameters{};
    if (const SANE_Status s = g_sane.getParameters(handle, &parameters); s != SANE_STATUS_GOOD) {
        error = "the scanner " + name + " gives no page size: " + Why(s);
        return {};
    }
    if (!parameters.last_frame) {
        error = "the scanner " + name + " sends colour in separate frames, which this reader does not take";
        return {};
    }
    std::vector<uint8_t> bytes;
    if (!ReadPage(handle, parameters, name, cancel, kept, bytes, error))
        return {};
    return ToGrey(parameters, bytes, error);
}
