/*
 * Backs the external vector dialog: the constructor copies the switches, slot flags and colour
 * numbers from the settings and each slot's file name from its vector set; FileEnabled and
 * ColorEnabled gate the controls; Apply checks every enabled file before storing anything, then
 * writes the settings back and reads the files. ReadVecFileIntoSet reads into a fresh set and
 * touches the shared set only under its lock, after a whole read.
 */
#include "app/ExtVecDlgModel.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/Resources.h"
#include "render/Palette.h"

int ReadVecFileIntoSet(VECTOR_SET& set, const std::string& path, const VEC_COLORS& colors)
{
    VECTOR_SET fresh;
    const int result = ReadVecFile(fresh, path, colors);
    if (result != 0) return result;
    std::lock_guard<std::recursive_mutex> lock(set.lock.mutex);
    set.objects.swap(fresh.objects);
    // The scale and projection key that belonged to the previous objects are reset along with the
    // swap.
    set.scale = -1.0;
    set.sourceFile = fresh.sourceFile;
    set.loaded = fresh.loaded;
    set.projectedWith = VEC_PROJECTION_KEY{};
    return 0;
}

CExtVecDlgModel::CExtVecDlgModel(const COptionsTable& o, const std::array<VECTOR_SET, kExternalVectorSetCount>& sets)
    : enable(o.ViewShowEnableVecFile),
      force(o.ViewShowForceVecColor),
      drawUnsignificant(o.ViewShowDrawVectorsFromUnsignificantPixels)
{
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].on = o.ViewShowVecFile[i];
        // Numbers above 15 become 15; -1 (none) and other values below 16 pass unchanged.
        slots[i].colorNum = std::min(o.ViewShowVecFileReservedColorNum[i], 15);
        // sourceFile is read under the same lock ReadVecFileIntoSet writes it under.
        std::lock_guard<std::recursive_mutex> lock(sets[i].lock.mutex);
        slots[i].file = sets[i].sourceFile;
    }
}

bool CExtVecDlgModel::FileEnabled(int slot) const
{
    // The master switch off disables every slot; an index outside the slots is never looked up.
    return enable && slot >= 0 && slot < kExternalVectorSetCount && slots[static_cast<std::size_t>(slot)].on;
}

bool CExtVecDlgModel::ColorEnabled(int slot) const { return FileEnabled(slot) && force; }

EXT_VEC_OK_RESULT CExtVecDlgModel::Apply(COptionsTable& o, std::array<VECTOR_SET, kExternalVectorSetCount>& sets,
                                         const VEC_COLORS& colors) const
{
    EXT_VEC_OK_RESULT result;
    for (int n = 0; n < kExternalVectorSetCount; ++n) {
        const std::string& file = slots[static_cast<std::size_t>(n)].file;
        // With the error_code form a failing status check counts as a missing file instead of
        // throwing.
        std::error_code ec;
        if (FileEnabled(n) && !file.empty() && !std::filesystem::exists(file, ec)) {
            result.focusSlot = n;
            result.message = pelisk::FormatStringResource(185, {file});
            return result;
        }
    }
    o.ViewShowEnableVecFile = enable;
    o.ViewShowForceVecColor = force;
    o.ViewShowDrawVectorsFromUnsignificantPixels = drawUnsignificant;
    for (int n = 0; n < kExternalVectorSetCount; ++n) {
        const std::size_t i = static_cast<std::size_t>(n);
        const EXT_VEC_SLOT& slot = slots[i];
        o.ViewShowVecFile[i] = slot.on;
        // Disabled or unnamed slots keep their set and stored file name; only their flag and
        // colour number are stored.
        if (FileEnabled(n) && !slot.file.empty()) {
            if (ReadVecFileIntoSet(sets[i], slot.file, colors) != 0) {
                result.focusSlot = n;
                result.message = pelisk::FormatStringResource(186, {slot.file});
                return result;
            }
            // The folder of the last slot read wins, with '/' appended: "/data/v/a.vec" gives
            // "/data/v/".
            o.OpenVectorFolder = std::filesystem::path(slot.file).parent_path().string() + '/';
            o.ViewShowVecFileName[i] = slot.file;
            const std::uint32_t color = GetReservedColor(slot.colorNum);
            // The force switch read here is the one just stored from the dialog; an invalid
            // reserved colour leaves the set's own colours.
            if (o.ViewShowForceVecColor && color != RESERVED_COLOR_INVALID) SetVectorSetColor(sets[i], color);
        }
        o.ViewShowVecFileReservedColorNum[i] = slot.colorNum;
    }
    result.close = true;
    return result;
}
