#!/usr/bin/python3
"""Checks the shipped cities file (data/_cities.vec) independently of the program's own reader.

The file is read by the rules every vector-file reader follows (the historic one included): text read
line by line in lines of at most 2047 bytes, lines that are empty, blank or hold '#' skipped, each other
line one object whose keywords are found by their FIRST occurrence in the line. Every object must be a
city: one GEO point inside its country, a known NATION, a label, a mark large enough to be drawn at
zoom 1. Prints the number of cities per country; exits 1 on any fault.

Usage: /usr/bin/python3 tools/check_cities.py [path]
"""
import math
import os
import re
import sys

LINE_BUFFER = 2048
NATIONS = ["RU", "JP", "CN", "KR", "KP"]
TYPES = ["POINT", "VECTOR", "RECT", "POLYLINE"]
LEGEND_POSITIONS = ["TR", "R", "BR", "B", "BL", "L", "TL", "T"]
POINT_SHAPES = ["ROUND", "SQUARE", "NONE"]
# Loose boxes (west, east, south, north) around each country: a swapped or mistyped coordinate lands
# outside its own country's box.
COUNTRY_BOX = {
    "RU": (19.0, 180.0, 41.0, 78.0),
    "JP": (122.0, 154.0, 24.0, 46.0),
    "CN": (73.0, 135.0, 18.0, 54.0),
    "KR": (124.0, 132.0, 33.0, 39.0),
    "KP": (124.0, 131.0, 37.6, 43.1),
}
# A city mark of this size or more shows at zoom 1 (smaller adaptive marks are not drawn).
MIN_MARK = 10


def read_lines(data):
    """Lines as a reader with a 2048-byte buffer gets them: CR LF as LF, long lines split."""
    data = data.replace(b"\r\n", b"\n")
    for line in re.findall(rb"[^\n]*\n|[^\n]+$", data):
        while len(line) > LINE_BUFFER - 1:
            yield line[: LINE_BUFFER - 1]
            line = line[LINE_BUFFER - 1:]
        if line:
            yield line


def is_skipped(line):
    line = line.split(b"\0", 1)[0]
    return line.strip(b" \t\n") == b"" or b"#" in line


def is_token_char(c):
    # ASCII letters and digits, '_', '.', and the cp1251 letters (0xA8, 0xB8, 0xC0-0xFF).
    return (c < 128 and (chr(c).isalnum() or c in b"_.")) or c in (0xA8, 0xB8) or c >= 0xC0


def find_key_value(line, key):
    """(code, value): 0 found, 1 keyword absent, 2 no '=' after it, 3 empty value."""
    pos = line.find(key)
    if pos < 0:
        return 1, None
    i = pos + len(key)
    while i < len(line) and line[i] in b" \t":
        i += 1
    if i >= len(line) or line[i] != ord("="):
        return 2, None
    i += 1
    while i < len(line) and line[i] != ord('"') and not is_token_char(line[i]):
        i += 1
    if i < len(line) and line[i] == ord('"'):
        end = line.find(b'"', i + 1)
        value = line[i + 1:] if end < 0 else line[i + 1:end]
    else:
        j = i
        while j < len(line) and is_token_char(line[j]):
            j += 1
        value = line[i:j]
    return (0, value) if value else (3, None)


def scan_long(text):
    m = re.match(rb"\s*[-+]?\d+", text)
    return int(m.group()) if m else None


def scan_double(text):
    m = re.match(rb"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", text)
    return float(m.group()) if m else None


def parse_geo_list(line, key):
    """GEO point list: (code, points); numbers are runs of digits, '.' and '-'."""
    points = []
    pos = line.find(key)
    if pos < 0:
        return 2, points
    i = pos + len(key)

    def skip_blanks(k):
        while k < len(line) and line[k] in b" \t":
            k += 1
        return k

    def number(k):
        j = k
        while j < len(line) and (chr(line[j]).isdigit() or line[j] in b".-"):
            j += 1
        return scan_double(line[k:j]), j

    i = skip_blanks(i)
    if i >= len(line) or line[i] != ord("="):
        return 3, points
    i = skip_blanks(i + 1)
    if i >= len(line) or line[i] != ord("("):
        return 4, points
    i += 1
    while True:
        i = skip_blanks(i)
        if i >= len(line) or line[i] == ord("\n"):
            return 7, points
        if line[i] == ord(")"):
            return 0, points
        first, i = number(i)
        if first is None:
            return 5, points
        i = skip_blanks(i)
        if i >= len(line) or line[i] != ord(","):
            return 8, points
        i = skip_blanks(i + 1)
        second, i = number(i)
        if second is None:
            return 6, points
        points.append((first, second))


def read_object(line):
    """The fields the cities need, with the lookup code of each keyword."""
    obj = {"codes": {}}

    def word(key, words, default):
        code, value = find_key_value(line, key)
        obj["codes"][key] = code
        if code == 0 and value.decode("cp1251").upper() in words:
            return words.index(value.decode("cp1251").upper())
        obj["codes"][key] = "unrecognised" if code == 0 else code
        return default

    obj["type"] = word(b"TYPE", TYPES, -1)
    obj["nation"] = word(b"NATION", NATIONS, -1)
    code, value = find_key_value(line, b"WIDTH")
    obj["codes"][b"WIDTH"] = code
    width = scan_long(value) if code == 0 else None
    obj["width"] = 1 if width is None else width
    code, value = find_key_value(line, b"IS_WIDTH_ADAPTIVE")
    obj["adaptive"] = 0 if code == 0 and value.upper() == b"FALSE" else 1
    code, value = find_key_value(line, b"COLOR")
    obj["codes"][b"COLOR"] = code
    obj["color"] = scan_long(value) if code == 0 else 14
    code, value = find_key_value(line, b"LEGEND")
    obj["codes"][b"LEGEND"] = code
    obj["legend"] = value.decode("cp1251") if code == 0 else ""
    obj["legendPos"] = word(b"LEGEND_POS", LEGEND_POSITIONS, 2)
    obj["pointShape"] = word(b"POINT_SHAPE", POINT_SHAPES, 0)
    obj["geo"] = parse_geo_list(line, b"GEO")[1] if obj["type"] != -1 else []
    obj["xy"] = [] if line.find(b"XY") < 0 else ["?"]
    return obj


def self_test():
    """The reader rules on known lines, so that a fault in this checker does not pass a bad file."""
    o = read_object(b"TYPE = POINT GEO = (37.62, 55.75) NATION = RU LEGEND = Moscow COLOR = 10\n")
    assert (o["type"], o["geo"], o["nation"], o["legend"], o["color"]) == (0, [(37.62, 55.75)], 0, "Moscow", 10)
    assert read_object(b"type = point\n")["type"] == -1
    assert read_object(b"TYPE = Point\n")["type"] == 0
    assert parse_geo_list(b"GEO=(30,60 31,61)\n", b"GEO") == (0, [(30.0, 60.0), (31.0, 61.0)])
    assert parse_geo_list(b"GEO=(30,60, 31,61)\n", b"GEO")[1] == [(30.0, 60.0)]
    assert read_object(b'TYPE=POINT LEGEND = Novaya Zemlya\n')["legend"] == "Novaya"
    assert read_object(b'TYPE=POINT LEGEND = "Novaya Zemlya"\n')["legend"] == "Novaya Zemlya"
    assert read_object(b"TYPE=POINT WIDTH = -3\n")["width"] == 3
    assert read_object(b"TYPE=POINT IS_WIDTH_ADAPTIVE = 1 WIDTH = 5\n")["width"] == 1
    assert read_object(b"TYPE=POINT LEGEND_POS = TL LEGEND = x\n")["codes"][b"LEGEND"] == 2
    assert all(is_skipped(line) for line in (b"   \n", b"\n", b'TYPE=POINT LEGEND="a#b"\n'))


def check(path):
    faults = []
    with open(path, "rb") as f:
        data = f.read()
    try:
        data.decode("cp1251")
    except UnicodeDecodeError as e:
        faults.append("not cp1251 text: %s" % e)
    counts = {n: 0 for n in NATIONS}
    seen = {}
    for number, line in enumerate(read_lines(data), 1):
        if len(line) >= LINE_BUFFER - 1:
            faults.append("line %d: longer than a reader's line buffer" % number)
        if is_skipped(line):
            continue
        o = read_object(line)
        where = "line %d (%s)" % (number, o["legend"] or "no label")
        for key, code in o["codes"].items():
            if code != 0:
                faults.append("%s: %s read with result %s" % (where, key.decode(), code))
        if o["type"] != 0 or len(o["geo"]) != 1 or o["xy"]:
            faults.append("%s: not a point with exactly one GEO point and no XY points" % where)
            continue
        lon, lat = o["geo"][0]
        if not (-180.0 <= lon <= 180.0 and -90.0 <= lat <= 90.0):
            faults.append("%s: coordinates out of range: lon %g lat %g" % (where, lon, lat))
        if o["nation"] < 0:
            faults.append("%s: no NATION" % where)
            continue
        nation = NATIONS[o["nation"]]
        west, east, south, north = COUNTRY_BOX[nation]
        if not (west <= lon <= east and south <= lat <= north):
            faults.append("%s: lon %g lat %g lies outside %s" % (where, lon, lat, nation))
        if not o["legend"].strip():
            faults.append("%s: empty label" % where)
        if o["adaptive"] and o["width"] < MIN_MARK:
            faults.append("%s: mark %d is too small to be drawn at zoom 1" % (where, o["width"]))
        if not 0 <= o["color"] <= 15:
            faults.append("%s: COLOR %d is not a reserved colour" % (where, o["color"]))
        if o["legend"] in seen:
            faults.append("%s: label also on line %d" % (where, seen[o["legend"]][0]))
        for other, (other_line, olon, olat) in seen.items():
            # equirectangular distance is plenty to find a city entered twice under two names
            dx = math.radians(lon - olon) * math.cos(math.radians((lat + olat) / 2))
            dy = math.radians(lat - olat)
            if 6371.0 * math.hypot(dx, dy) < 3.0:
                faults.append("%s: within 3 km of %s (line %d)" % (where, other, other_line))
        seen[o["legend"]] = (number, lon, lat)
        counts[nation] += 1
    for nation, count in counts.items():
        if count == 0:
            faults.append("no city of %s" % nation)
    return counts, faults


def main():
    self_test()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "data", "_cities.vec")
    counts, faults = check(path)
    for fault in faults:
        print("FAULT: " + fault)
    print("cities: " + ", ".join("%s %d" % (n, c) for n, c in counts.items()) + ", total %d" % sum(counts.values()))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
