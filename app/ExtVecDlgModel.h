#pragma once
// The external vector dialog without a window: the ten slots (file, on/off, forced colour), the three
// switches, the enable rules and what OK stores and reads.
//
// A slot's file is read into a set of its own and swapped into the slot under the slot's lock only when it
// was read whole, so a bad file leaves the slot drawing what it drew before (the plain reader clears it).
#include <array>
#include <cstdint>
#include <string>

#include "app/Options.h"
#include "render/VecFile.h"
#include "render/VecSet.h"

inline constexpr std::int32_t kExtVecDefaultColor = 10;

// Reads the file into the set as one change: 0 read and swapped in; otherwise ReadVecFile's code and the
// set is left as it was.
int ReadVecFileIntoSet(VECTOR_SET& set, const std::string& path, const VEC_COLORS& colors);

struct EXT_VEC_SLOT {
    std::int32_t on = 0;
    std::string file;
    std::int32_t colorNum = kExtVecDefaultColor;  // -1 (none) or 0-15
};

struct EXT_VEC_OK_RESULT {
    bool close = false;
    int focusSlot = -1;   // 0-based slot whose file edit takes the focus
    std::string message;  // shown with the OK button only
};

class CExtVecDlgModel {
public:
    // The switches and slot flags from the settings, each slot's name from the file its set read last.
    CExtVecDlgModel(const COptionsTable& options, const std::array<VECTOR_SET, kExternalVectorSetCount>& sets);

    std::int32_t enable = 0;             // 1140 ViewShowEnableVecFile
    std::int32_t force = 0;              // 1141 ViewShowForceVecColor
    std::int32_t drawUnsignificant = 0;  // 1142 ViewShowDrawVectorsFromUnsignificantPixels
    std::array<EXT_VEC_SLOT, kExternalVectorSetCount> slots;

    bool SlotSwitchesEnabled() const { return enable != 0; }  // 1141 and 1151-1160
    bool FileEnabled(int slot) const;                         // edit 1171+slot
    bool ColorEnabled(int slot) const;                        // colour button 1191+slot

    // OK: every enabled, named file must exist (message 185, nothing stored); then the switches and, slot
    // by slot, its flag, its file (message 186 at the first that cannot be read: the slots before it stay
    // stored) and its colour number.
    EXT_VEC_OK_RESULT Apply(COptionsTable& options, std::array<VECTOR_SET, kExternalVectorSetCount>& sets,
                            const VEC_COLORS& colors) const;
};
