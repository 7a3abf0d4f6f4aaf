// One grey page from a scanner, through SANE: the device named (as
// `scanimage -L` lists them, "test:0"), or the first one found, at a
// resolution, in grey at 8 bits where the device offers it.
//
// Blocks for as long as the scan takes: run it on a thread of its own. One
// scan at a time in the process (SANE's set-up is not shared safely).
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

// "sane:test:0" names a scanner where a file name is expected; the part
// after "sane:" is the device ("sane:" alone: the first one).
bool IsScannerName(const std::string& name);
std::string ScannerDevice(const std::string& name);

// The devices SANE finds; empty, with `error`, when it finds none.
std::vector<std::string> ScannerDevices(std::string& error);

// The page as 8-bit grey; a null image, with `error`, on any failure.
QImage AcquireScan(const std::string& device, uint32_t dpi, std::string& error);
