// Counts every heap allocation of the benchmark program, so benchmarks can
// report allocations per iteration. The global operator new is replaced
// once, in AllocationCounter.cpp.
#pragma once

#include <cstdint>

uint64_t Allocations();
