// One grey page from a scanner, through SANE: the device named (as
// `scanimage -L` lists them, "test:0"), or the first one found, at a
// resolution, in grey at 8 bits where the device offers it.
//
// Blocks for as long as the scan takes: run it on a thread of its own, with
// a ScanCancel that another thread can end it with. One scan at a time in
// the process (SANE's set-up is not shared safely); a second one meanwhile
// is refused, not queued, so that a scanner that stopped answering never
// holds a later scan up.
//
// SANE reads its configuration (which backends, which devices) from the
// folder named by SANE_CONFIG_DIR, else from /etc/sane.d, once per process.
// Its library (kSaneLibraryFile) is loaded on the first scan, not when the
// program starts; where it is missing, the scan says what to install.
#pragma once

#include <QImage>

#include <atomic>
#include <cstdint>
#include <string>

// Ends a scan from any thread. The scan gives up at its next step; while it
// waits for data from a device that offers a descriptor to wait on, at
// once. Calls into a device that does not return (an open of a scanner
// that does not answer) cannot be cut short: the scan ends when they return.
class ScanCancel {
public:
    ScanCancel();
    ~ScanCancel();
    ScanCancel(const ScanCancel&) = delete;
    ScanCancel& operator=(const ScanCancel&) = delete;

    void Cancel();
    bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Bytes of the page received so far.
    uint64_t BytesReceived() const { return received_.load(std::memory_order_relaxed); }

    // The scan's side.
    int WakeDescriptor() const { return wake_; }
    void AddReceived(uint64_t bytes) { received_.fetch_add(bytes, std::memory_order_relaxed); }

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<uint64_t> received_{0};
    int wake_ = -1;  // an eventfd, readable once cancelled
};

// "sane:test:0" names a scanner where a file name is expected; the part
// after "sane:" is the device ("sane:" alone: the first one).
bool IsScannerName(const std::string& name);
std::string ScannerDevice(const std::string& name);

// The page as 8-bit grey; a null image, with `error`, on any failure and
// when cancelled ("the scan was cancelled").
QImage AcquireScan(const std::string& device, uint32_t dpi, std::string& error, ScanCancel* cancel = nullptr);

// The SANE library a scan loads (Debian's libsane1).
inline constexpr const char* kSaneLibraryFile = "libsane.so.1";
// Why the library `file` cannot serve a scan (missing, or not SANE's), as a
// scan would say it; "" when it can, and it then stays loaded.
std::string SaneLibraryProblem(const char* file);

// The error of a cancelled scan.
inline constexpr const char* kScanCancelled = "the scan was cancelled";
