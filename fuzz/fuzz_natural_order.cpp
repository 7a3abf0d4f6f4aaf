// The natural order of file names: for any three names it ends, puts a name
// with itself, is antisymmetric and transitive, and sorting keeps it.
#include <cstdint>

#include <QString>
#include <QStringList>

#include "FuzzSupport.h"
#include "job/folders/NaturalOrder.h"

namespace {

// Three names from the input: its UTF-16 code units, split at the first
// two zero units (a zero is no character of a file name).
QStringList ThreeNames(const uint8_t* data, size_t size)
{
    QStringList names{QString(), QString(), QString()};
    int which = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0 && which < 2) {
            ++which;
            continue;
        }
        names[which].append(QChar(unit));
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;  // long names find nothing more, only slower
    const QStringList n = ThreeNames(data, size);
    for (bool natural : {true, false}) {
        auto cmp = [natural](const QString& a, const QString& b) {
            return natural ? NaturalCompare(a, b) : PlainCompare(a, b);
        };
        for (const QString& a : n) {
            fuzz::Require(cmp(a, a) == 0, "a name is with itself");
            for (const QString& b : n) {
                const int ab = cmp(a, b);
                fuzz::Require(ab >= -1 && ab <= 1, "answers -1, 0 or +1");
                fuzz::Require(ab == -cmp(b, a), "antisymmetric");
                for (const QString& c : n) {
                    const int bc = cmp(b, c);
                    if (ab <= 0 && bc <= 0)
                        fuzz::Require(cmp(a, c) <= 0, "transitive");
                    if (ab == 0 && bc == 0)
                        fuzz::Require(cmp(a, c) == 0, "equal is transitive");
                }
            }
        }
        QStringList sorted = n;
        SortFileNames(sorted, natural);
        for (int i = 0; i + 1 < sorted.size(); ++i)
            fuzz::Require(cmp(sorted[i], sorted[i + 1]) <= 0, "sorted names are in order");
    }
    return 0;
}
