// The static images written in mixed mode, as the whole program knows them:
// the reference written last and the width of the image last written under
// each reference. A document's PCMD_DMM_STATIC carries that width, and the
// engine keeps no more than 32 references.
//
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>

class DmmStaticTable {
public:
    static constexpr int32_t kReferences = 32;

    static DmmStaticTable& Shared();

    static bool ValidReference(int32_t reference) { return reference >= 0 && reference < kReferences; }

    void Reset();
    int32_t Reference() const { return reference_; }
    void SetReference(int32_t reference) { reference_ = reference; }
    // 0 for a reference outside 0..31 and for one never written.
    int32_t Width(int32_t reference) const;
    void SetWidth(int32_t reference, int32_t width);

private:
    int32_t reference_ = 0;
    std::array<int32_t, kReferences> widths_{};
};
