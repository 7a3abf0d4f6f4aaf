// Helpers shared by the fuzz targets: a private scratch folder for the
// readers that take a path, and a check that stops the run on a broken
// property (libFuzzer then saves the input that broke it).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz {

// Removes the scratch folder at exit: libFuzzer ends by exit(), so atexit
// runs; a crash leaves it for the system's temporary-file clean-up, beside
// the input libFuzzer saved.
inline void RemoveScratchFolder();

// A folder of this process's own, made on first use. Kept on the heap for
// the whole run: the clean-up at exit still needs its name after the
// process's statics are gone.
inline const std::string& ScratchFolder()
{
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/probix-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit(RemoveScratchFolder);
        return new std::string(pattern);
    }();
    return *folder;
}

inline void RemoveScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

// Writes the bytes to `name` in the scratch folder and returns its path.
inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = ScratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

// A broken property: says which and aborts, so the input is kept.
[[noreturn]] inline void Broken(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

inline void Require(bool holds, const char* what)
{
    if (!holds)
        Broken(what);
}

}  // namespace fuzz
