#include "app/VectorOverlay.h"

#include <mutex>

#include "app/AppVectorSets.h"
#include "app/NOAAApp.h"
#include "app/Options.h"
#include "render/VecRender.h"
#include "render/VecSet.h"

void DrawVectorOverlays(cairo_t* cr, const COptionsTable& o, CBaseGeoCoord* geo, CNOAADataFile* file, double zoom)
{
    APP_VECTOR_SETS* sets = TheApp().m_pVectorSets.get();
    if (!cr || !sets) return;
    VEC_DRAW_SETTINGS settings;
    settings.drawVectorsFromUnsignificantPixels = o.ViewShowDrawVectorsFromUnsignificantPixels;
    settings.citiesColorNum = {o.ViewShowCitiesRUReservedColorNum, o.ViewShowCitiesJPReservedColorNum,
                               o.ViewShowCitiesCNReservedColorNum, o.ViewShowCitiesKRReservedColorNum,
                               o.ViewShowCitiesKPReservedColorNum};
    const int nationFlags[5] = {o.ViewShowCitiesRU, o.ViewShowCitiesJP, o.ViewShowCitiesCN, o.ViewShowCitiesKR,
                                o.ViewShowCitiesKP};
    {
        // What is visible and its drawing act as one: a save on another thread chooses its own cities.
        std::lock_guard<std::recursive_mutex> hold(sets->cities.lock.mutex);
        // A nation's cities show when its own flag and the "all" flag are both on.
        for (int nation = 0; nation < 5; ++nation)
            SetCityVisibility(sets->cities, nation, nationFlags[nation] && o.ViewShowCitiesAll ? 1 : 0);
        DrawVectorSet(cr, geo, 1, zoom, file, sets->cities, settings);
    }
    if (o.ViewShowEnableVecFile) {
        for (int row = 0; row < COptionsTable::kVecRows; ++row)
            if (o.ViewShowVecFile[row])
                DrawVectorSet(cr, geo, 1, zoom, file, sets->external[static_cast<std::size_t>(row)], settings);
        DrawVectorSet(cr, geo, 1, zoom, file, WindArrowSet, settings);
    }
}
