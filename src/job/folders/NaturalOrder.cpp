/*
 * Orders file names either by plain code units or with digit runs weighed as numbers.
 * NaturalCompare walks the two names with an index each and hands facing digit runs to CompareLeft
 * or CompareRight, whose first nonzero answer decides. SortFileNames picks one of the two orders
 * and repeats its passes until one makes no swap.
 */
#include "job/folders/NaturalOrder.h"

#include <cwctype>

namespace {

// The character at `pos`, or 0 past the end (the terminating NUL).
char16_t At(const QString& s, qsizetype pos) { return pos < s.size() ? s.at(pos).unicode() : u'\0'; }

bool IsDigit(char16_t c) { return c != 0 && std::iswdigit(static_cast<wint_t>(c)); }
bool IsSpace(char16_t c) { return c != 0 && std::iswspace(static_cast<wint_t>(c)); }

// Runs without a leading zero: the longer run is larger, otherwise the first
// difference decides.
int CompareRight(const QString& a, qsizetype i, const QString& b, qsizetype j)
{
    // Remembers the first difference, which counts only if both runs end together. For "123" and
    // "45" it becomes -1 at 1 < 4, but the second run ends first and the result is +1.
    int bias = 0;
    for (;; ++i, ++j) {
        const char16_t ca = At(a, i);
        const char16_t cb = At(b, j);
        const bool da = IsDigit(ca);
        const bool db = IsDigit(cb);
        if (!da && !db)
            return bias;
        if (!da)
            return -1;
        if (!db)
            return +1;
        if (ca < cb && bias == 0)
            bias = -1;
        else if (ca > cb && bias == 0)
            bias = +1;
    }
}

// Runs with a leading zero, compared digit by digit like fractions.
int CompareLeft(const QString& a, qsizetype i, const QString& b, qsizetype j)
{
    for (;; ++i, ++j) {
        const char16_t ca = At(a, i);
        const char16_t cb = At(b, j);
        const bool da = IsDigit(ca);
        const bool db = IsDigit(cb);
        if (!da && !db)
            return 0;
        // A run that ends first comes first, so "0" sorts before "00".
        if (!da)
            return -1;
        if (!db)
            return +1;
        if (ca < cb)
            return -1;
        if (ca > cb)
            return +1;
    }
}

}  // namespace

int NaturalCompare(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    for (;; ++i, ++j) {
        // Blanks are skipped at every step, so "a b" and "ab" compare equal. The 0 past the end is
        // no blank and stops the loop.
        while (IsSpace(At(a, i)))
            ++i;
        while (IsSpace(At(b, j)))
            ++j;
        const char16_t ca = At(a, i);
        const char16_t cb = At(b, j);
        if (IsDigit(ca) && IsDigit(cb)) {
            const int result = (ca == u'0' || cb == u'0') ? CompareLeft(a, i, b, j) : CompareRight(a, i, b, j);
            // A zero means identical runs; the indexes have not moved, so the loop goes on through
            // the digits one by one.
            if (result != 0)
                return result;
        }
        if (ca == 0 && cb == 0)
            return 0;
        if (ca < cb)
            return -1;
        if (ca > cb)
            return +1;
    }
}

int PlainCompare(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype k = 0; k < n; ++k) {
        const char16_t ca = a.at(k).unicode();
        const char16_t cb = b.at(k).unicode();
        if (ca != cb)
            return ca < cb ? -1 : +1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : +1;
}

void SortFileNames(QStringList& names, bool natural)
{
    const auto compare = natural ? NaturalCompare : PlainCompare;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (qsizetype k = 1; k < names.size(); ++k) {
            // Swapping equal names as well would lose their order and keep the loop from ending.
            if (compare(names[k - 1], names[k]) > 0) {
                names.swapItemsAt(k - 1, k);
                swapped = true;
            }
        }
    }
}
