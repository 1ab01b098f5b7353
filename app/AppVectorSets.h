#pragma once
// The vector sets the application reads at start: the cities of "_cities.vec" in the data folder and the
// ten external vector files of the ViewShowVecFile rows. They are drawn once the vector-set renderer joins.
#include <array>

#include "app/Options.h"
#include "render/VecFile.h"

struct APP_VECTOR_SETS {
    VECTOR_SET cities;
    std::array<VECTOR_SET, COptionsTable::kVecRows> external;
};
