#pragma once
// The vector sets the application reads at start: the cities of "_cities.vec" in the data folder and the
// ten external vector files of the ViewShowVecFile rows. They are the run's global sets, which the view
// and every conversion draw.
#include <array>

#include "app/Options.h"
#include "render/VecFile.h"
#include "render/VecSet.h"

static_assert(kExternalVectorSetCount == COptionsTable::kVecRows);

// The colours vector files are read with: the 16 reserved colours, reserved colour 14 for any other number.
VEC_COLORS ReservedVecColors();

struct APP_VECTOR_SETS {
    VECTOR_SET& cities = CitiesVectorSet;
    std::array<VECTOR_SET, kExternalVectorSetCount>& external = ExternalVectorSets;
};
