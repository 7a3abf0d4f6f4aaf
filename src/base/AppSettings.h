// The program's settings store.
//
// One INI file holds everything: plain integer values at the top (the
// window position, "val_DocWidth", ...) and named sections for the pages
// ("Planes", "ScratchTab", "MpcTab", ...). By default it is the user's file
// "Halvex/Corvane/Probix.ini" in the user's configuration folder; the command
// line (and every test) can point the whole process at another file.
//
// Every call opens the file, does its one read or write and closes it again,
// so a value written is on disk at once, as it would be in a registry. The
// functions may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

class AppSettings {
public:
    // Uses `path` as the settings file from now on; an empty path selects the
    // user's own file.
    static void UseFile(const QString& path);
    // The file in use.
    static QString FilePath();

    // Plain values directly under the program's key. ReadDword returns nothing
    // when the value is absent or is not an integer.
    static std::optional<int32_t> ReadDword(const QString& name);
    static bool WriteDword(const QString& name, int32_t value);

    // Values in a named section; reads fall back to the default when the value
    // is absent or (for integers) not an integer.
    static int32_t ProfileInt(const QString& section, const QString& name, int32_t defaultValue);
    static bool WriteProfileInt(const QString& section, const QString& name, int32_t value);
    static QString ProfileString(const QString& section, const QString& name, const QString& defaultValue = {});
    static bool WriteProfileString(const QString& section, const QString& name, const QString& value);
};

// Stores a plain integer value under the program's key; true when it was
// stored. Pages call this for their own values (e.g. "val_DocWidth").
bool WriteRegistryDword(const char* name, int32_t value);
