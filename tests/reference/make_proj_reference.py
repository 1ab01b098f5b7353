#!/usr/bin/python3
"""Writes proj_reference.csv: image positions on three station grids computed with PROJ (proj-bin:
`proj +proj=merc +R=1` and `proj +proj=eqc +R=1`, forward and inverse), under the station's pixel conventions:
the south-west grid node is the centre of the bottom-left pixel (0.5, H - 0.5); one grid step is one pixel;
the column count is round(lon extent / lon step) and the row count round(northing span / lat step), where a
Mercator grid steps its ordinate (header values are float32, as the files store them).

Lines: grid,<id>,<kind header|old>,<projection 1 Mercator 2 equidistant>,<west>,<south>,<lon extent>,
            <lat extent>,<lon step deg>,<lat step deg>,<rows H>
       G,<id>,<lon>,<lat>,<x>,<y>       geographic position -> continuous image position
       I,<id>,<i>,<j>,<lon>,<lat>       integer pixel -> position of its grid node"""
import os
import subprocess

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))


def f32(x):
    return float(np.float32(x))


def proj(args, pairs):
    text = "".join("%.15f %.15f\n" % p for p in pairs)
    out = subprocess.run(["proj", "-f", "%.15f"] + args, input=text, capture_output=True, text=True,
                         check=True).stdout
    return [tuple(float(v) for v in line.split()) for line in out.strip().splitlines()]


# id, kind, projection, west, south, lon extent, lat extent, lon step (deg), lat step (deg)
GRIDS = [
    (0, "header", 2, 100.0, 30.0, 20.0, 10.0, 0.1, 0.1),
    (1, "header", 1, 128.0, 33.0, 14.0, 12.0, 0.02, 0.02),
    (2, "old", 1, 130.0, 35.0, 10.0, 10.0, 0.05, 0.05),
    (3, "old", 2, -10.0, -5.0, 30.0, 20.0, 0.25, 0.25),
]

lines = ["# station grids located by PROJ; see make_proj_reference.py"]
for gid, kind, projection, west, south, dlon, dlat, slon, slat in GRIDS:
    if kind == "header":
        # one-channel header: bounds and extents in degrees, steps in arc seconds, all float32
        west, south, dlon, dlat = f32(west), f32(south), f32(dlon), f32(dlat)
        slon, slat = f32(slon * 3600) / 3600, f32(slat * 3600) / 3600
    else:
        # old header: bounds min/max and one pixel size, float32
        lonmin, lonmax, latmin, latmax = f32(west), f32(west + dlon), f32(south), f32(south + dlat)
        west, south, dlon, dlat = lonmin, latmin, None, None
        slon = slat = f32(slon)
        dlon_rad = np.radians(lonmax) - np.radians(lonmin)
        dlat_rad = np.radians(latmax) - np.radians(latmin)
        north_deg, east_deg = latmax, lonmax
    if kind == "header":
        north_deg, east_deg = None, None
        dlon_rad, dlat_rad = np.radians(dlon), np.radians(dlat)
    args = ["+proj=merc", "+R=1"] if projection == 1 else ["+proj=eqc", "+R=1"]
    # Easting and northing of the south-west corner and of the corner one extent further (radians exact).
    (xw, ys), = proj(args, [(west, south)])
    north_lat = np.degrees(np.radians(south) + dlat_rad)
    (_, yn), = proj(args, [(west, north_lat)])
    span = yn - ys
    cols = int(dlon_rad / np.radians(slon) + 0.5)
    rows = int(span / np.radians(slat) + 0.5)
    H = rows + 1
    lines.append("grid,%d,%s,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%d" % (
        gid, kind, projection, west, south, np.degrees(dlon_rad), np.degrees(dlat_rad), slon, slat, H))
    # forward: grid nodes, points between them, and points outside the grid
    pts = []
    for fx in (0.0, 0.25, 0.5, 0.999, 1.0, -0.1, 1.2):
        for fy in (0.0, 0.3, 0.5, 0.97, 1.0, -0.05, 1.1):
            lon = west + fx * np.degrees(dlon_rad)
            lat = south + fy * np.degrees(dlat_rad)
            pts.append((lon, lat))
    for (lon, lat), (x, y) in zip(pts, proj(args, pts)):
        px = (x - xw) / dlon_rad * cols + 0.5
        py = H - 0.5 - (y - ys) / span * rows
        lines.append("G,%d,%.12f,%.12f,%.9f,%.9f" % (gid, lon, lat, px, py))
    # inverse: integer pixels, including one column left of the image and one row below it
    pix = [(0, H - 1), (cols, 0), (cols // 2, H // 2), (1, H - 2), (-1, H - 1), (3, H), (cols // 3, 7)]
    xy = [(xw + i / cols * dlon_rad, ys + (H - 1 - j) / rows * span) for i, j in pix]
    for (i, j), (lon, lat) in zip(pix, proj(["-I"] + args, xy)):
        lines.append("I,%d,%d,%d,%.12f,%.12f" % (gid, i, j, lon, lat))

with open(os.path.join(here, "proj_reference.csv"), "w") as fh:
    fh.write("\n".join(lines) + "\n")
