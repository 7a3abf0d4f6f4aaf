/*
 * Pins PrinterStatus to 448 bytes, so a changed size fails here.
 */
#include <gtest/gtest.h>

#include "engine/StatusRecords.h"

TEST(Records, SizesAreTheEngines)
{
    EXPECT_EQ(sizeof(PrinterStatus), 448u);
}
