#pragma once
// Land and sea over an area, from the shorelines of the coast database. A point is land when a line due north
// from it crosses the shorelines an odd number of times: the north pole lies in the ocean, lakes inside land
// count as water and islands as land. This holds although some of the database's polylines are open, since the
// only open ones are cut along the 180 degree meridian, which a northward line never crosses.
//
// The lines are cast at columns a fixed step of longitude apart; a point takes the nearest column, so the
// shore is placed to within half a step.
#include <cstdint>
#include <vector>

class CCoastDatabase;

class CCoastLandMask {
public:
    // The area in degrees (west < east, less than a turn apart, in any whole turn; south < north). The database
    // is read only while the mask is built.
    CCoastLandMask(const CCoastDatabase& db, double west, double east, double south, double north,
                   double stepDeg = 0.0005);

    // False for points outside the area.
    bool IsLand(double lonDeg, double latDeg) const;

private:
    void AddSegment(double lon0, double lat0, double lon1, double lat1);

    double m_dWest, m_dEast, m_dSouth, m_dNorth, m_dStep;
    // Per column: the crossings' latitudes within the area (sorted), and the parity of those north of it.
    std::vector<std::vector<double>> m_Crossings;
    std::vector<std::uint8_t> m_NorthParity;
};
