// The C interface an engine library exports on Linux.
//
// A real engine library is a shared object that exports each operation under
// its own name ("JixConnect", "JixSendLaneCommand", ...) with C linkage and
// plain C types: 32-bit unsigned integers, pointers to the status records of
// StatusRecords.h, the two-word lane options and UTF-16 paths as pointers to
// 16-bit units. The loader (DynamicBackend) looks every operation up by name;
// an engine library author declares the same functions
// (docs/engine-library.md lists them).
//
// Only pointer types to the operations are declared here, one per operation
// of the table (JixOperations.h), as JixAbi_<Name>: the functions themselves
// share their names with the program's own Jix* functions.
#pragma once

#include <cstdint>

#include "engine/Jix.h"

extern "C" {

#define PROBIX_JIX_ABI_POINTER(Result, Name, Params, Args, Use, Unanswered) typedef Result(*JixAbi_##Name) Params;
PROBIX_JIX_OPERATIONS(PROBIX_JIX_ABI_POINTER)
#undef PROBIX_JIX_ABI_POINTER

}  // extern "C"

// The program's UTF-16 paths travel as the library's 16-bit units: char16_t
// and uint16_t share size, alignment and representation, so a path passes
// unchanged.
static_assert(sizeof(char16_t) == sizeof(uint16_t) && alignof(char16_t) == alignof(uint16_t));
static_assert(sizeof(JixResult) == sizeof(uint32_t));
