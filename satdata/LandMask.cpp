#include "satdata/LandMask.h"

#include <algorithm>
#include <cmath>

#include "satdata/Coast.h"

namespace {

constexpr double kTurn = 360.0;

// The longitude moved by whole turns into [from, from + 360).
double IntoTurnFrom(double lon, double from) { return lon - kTurn * std::floor((lon - from) / kTurn); }

}  // namespace

CCoastLandMask::CCoastLandMask(const CCoastDatabase& db, double west, double east, double south, double north,
                               double stepDeg)
    : m_dWest(IntoTurnFrom(west, 0.0)), m_dSouth(south), m_dNorth(north), m_dStep(stepDeg)
{
    m_dEast = m_dWest + std::clamp(east - west, 0.0, kTurn - stepDeg);
    const std::size_t columns = static_cast<std::size_t>(std::ceil((m_dEast - m_dWest) / m_dStep));
    m_Crossings.resize(columns);
    m_NorthParity.assign(columns, 0);
    for (std::uint32_t i = 0; i < db.Count(); ++i) {
        // A polyline wholly south of the area never meets a northward line from inside it.
        if (db.m_pfNorth[i] < m_dSouth) continue;
        double lo = 0, hi = 0;
        db.LonInterval(i, lo, hi);
        const double shift = IntoTurnFrom(lo, m_dWest) - lo;
        if (lo + shift > m_dEast && hi + shift - kTurn < m_dWest) continue;
        const COAST_GEO_POINT* p = db.Points(i);
        for (std::uint32_t j = 1; j < db.PointCount(i); ++j) AddSegment(p[j - 1].lon, p[j - 1].lat, p[j].lon, p[j].lat);
    }
    for (std::vector<double>& c : m_Crossings) std::sort(c.begin(), c.end());
}

void CCoastLandMask::AddSegment(double lon0, double lat0, double lon1, double lat1)
{
    if (std::max(lat0, lat1) < m_dSouth) return;
    // A step across Greenwich goes the short way round.
    if (lon1 - lon0 > 180.0)
        lon1 -= kTurn;
    else if (lon0 - lon1 > 180.0)
        lon1 += kTurn;
    // Move the segment by a whole turn so that it starts in [west - 180, west + 180): then, the area being
    // less than a turn wide, at most one copy of it (this one or the next turn's) meets the area.
    const double shift = IntoTurnFrom(lon0, m_dWest - 180.0) - lon0;
    for (double s : {shift, shift + kTurn}) {
        const double x0 = lon0 + s, x1 = lon1 + s;
        const double lo = std::min(x0, x1), hi = std::max(x0, x1);
        if (hi < m_dWest || lo > m_dEast || lo == hi) continue;
        // The columns whose centre x has lo <= x < hi (the half-open rule counts a line through a vertex once),
        // give or take one for rounding.
        const long long first = std::max(0LL, static_cast<long long>(std::floor((lo - m_dWest) / m_dStep - 0.5)));
        const long long last = std::min(static_cast<long long>(m_Crossings.size()) - 1,
                                        static_cast<long long>(std::ceil((hi - m_dWest) / m_dStep - 0.5)));
        for (long long c = first; c <= last; ++c) {
            const double x = m_dWest + (static_cast<double>(c) + 0.5) * m_dStep;
            if ((x0 <= x) == (x1 <= x)) continue;
            const double lat = lat0 + (x - x0) * (lat1 - lat0) / (x1 - x0);
            const std::size_t column = static_cast<std::size_t>(c);
            if (lat > m_dNorth)
                m_NorthParity[column] ^= 1;
            else if (lat >= m_dSouth)
                m_Crossings[column].push_back(lat);
        }
    }
}

bool CCoastLandMask::IsLand(double lonDeg, double latDeg) const
{
    if (!(latDeg >= m_dSouth && latDeg <= m_dNorth) || !std::isfinite(lonDeg)) return false;
    const double x = IntoTurnFrom(lonDeg, m_dWest);
    if (x > m_dEast) return false;
    const std::size_t column =
        std::min(m_Crossings.size() - 1, static_cast<std::size_t>(std::floor((x - m_dWest) / m_dStep)));
    const std::vector<double>& c = m_Crossings[column];
    const std::size_t above = static_cast<std::size_t>(c.end() - std::upper_bound(c.begin(), c.end(), latDeg));
    return ((above & 1u) ^ m_NorthParity[column]) != 0;
}
