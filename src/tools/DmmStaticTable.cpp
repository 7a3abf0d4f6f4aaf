/*
 * Keeps one program-wide table of static image widths, where an invalid reference reads 0 and
 * writes nothing.
 */
#include "tools/DmmStaticTable.h"

#include <cstddef>

DmmStaticTable& DmmStaticTable::Shared()
{
    // Built on the first call, then shared.
    static DmmStaticTable table;
    return table;
}

void DmmStaticTable::Reset()
{
    reference_ = 0;
    widths_.fill(0);
}

int32_t DmmStaticTable::Width(int32_t reference) const
{
    return ValidReference(reference) ? widths_[static_cast<size_t>(reference)] : 0;
}

void DmmStaticTable::SetWidth(int32_t reference, int32_t width)
{
    if (ValidReference(reference))
        widths_[static_cast<size_t>(reference)] = width;
}
