#include "base/AppSettings.h"

#include <memory>
#include <mutex>

#include <QSettings>

namespace {

std::mutex g_pathLock;
QString g_path;  // empty: the user's own file

// A settings object on the file in use. QSettings keeps one parsed copy of
// each file per process, so opening one per call is cheap.
std::unique_ptr<QSettings> Open()
{
    QString path;
    {
        std::lock_guard guard(g_pathLock);
        path = g_path;
    }
    if (path.isEmpty())
        return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Halvex/Corvane", "Probix");
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

std::optional<int32_t> ToInt32(const QVariant& value)
{
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const qlonglong number = value.toString().trimmed().toLongLong(&ok, 10);
    if (!ok || number < INT32_MIN || number > UINT32_MAX)
        return std::nullopt;
    // A DWORD read back as signed, as the value was written.
    return static_cast<int32_t>(static_cast<uint32_t>(number));
}

bool Write(const QString& key, const QVariant& value)
{
    auto settings = Open();
    settings->setValue(key, value);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

QString SectionKey(const QString& section, const QString& name) { return section + '/' + name; }

}  // namespace

void AppSettings::UseFile(const QString& path)
{
    std::lock_guard guard(g_pathLock);
    g_path = path;
}

QString AppSettings::FilePath() { return Open()->fileName(); }

std::optional<int32_t> AppSettings::ReadDword(const QString& name) { return ToInt32(Open()->value(name)); }

bool AppSettings::WriteDword(const QString& name, int32_t value) { return Write(name, value); }

int32_t AppSettings::ProfileInt(const QString& section, const QString& name, int32_t defaultValue)
{
    return ToInt32(Open()->value(SectionKey(section, name))).value_or(defaultValue);
}

bool AppSettings::WriteProfileInt(const QString& section, const QString& name, int32_t value)
{
    return Write(SectionKey(section, name), value);
}

QString AppSettings::ProfileString(const QString& section, const QString& name, const QString& defaultValue)
{
    const QVariant value = Open()->value(SectionKey(section, name));
    if (!value.isValid())
        return defaultValue;
    // A hand-edited value with an unquoted comma reads back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(", ");
    return value.toString();
}

bool AppSettings::WriteProfileString(const QString& section, const QString& name, const QString& value)
{
    return Write(SectionKey(section, name), value);
}

bool WriteRegistryDword(const char* name, int32_t value)
{
    if (name == nullptr)
        return false;
    return AppSettings::WriteDword(QString::fromUtf8(name), value);
}
