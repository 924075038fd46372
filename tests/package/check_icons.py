#!/usr/bin/python3
"""The installed icons against the pixel map they are rendered from (resources/icon.txt):

    check_icons.py ICONS_DIR ICON_TXT APP_ID SIZE...

ICONS_DIR is a hicolor theme folder (.../share/icons/hicolor). Every size asked for must be there as
SIZExSIZE/apps/APP_ID.png, a PNG of exactly that size, and must be the map drawn crisp: every pixel opaque
black, opaque white or fully transparent (nothing blended), each map pixel a uniform square of whole pixels,
the squares centred with a transparent margin, and read back at map resolution the same picture as the map.
Prints one line per icon; exits 1 naming what differs.
"""
import os
import struct
import sys
import zlib

TRANSPARENT, BLACK, WHITE = (0, 0, 0, 0), (0, 0, 0, 255), (255, 255, 255, 255)
MAP_COLOURS = {".": TRANSPARENT, "0": BLACK, "F": WHITE}


def read_map(path):
    rows = [line.rstrip("\n") for line in open(path, encoding="utf-8")]
    rows = [r.upper() for r in rows if r and not r.startswith("#")]
    return [[MAP_COLOURS[c] for c in r] for r in rows]


def read_png(path):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA or RGB, non-interlaced PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"chunk {kind!r}: bad CRC")
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, ctype, _, _, interlace = ihdr
    if depth != 8 or ctype not in (2, 6) or interlace:
        raise ValueError(f"depth {depth}, colour type {ctype}, interlace {interlace}: not read here")
    bpp = 4 if ctype == 6 else 3
    raw, stride = zlib.decompress(idat), width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif f != 0:
                raise ValueError(f"row {y}: filter {f}")
        rows.append([tuple(line[x * bpp:x * bpp + bpp]) + ((255,) if bpp == 3 else ()) for x in range(width)])
        prev = line
    return width, height, rows


def check(path, size, picture):
    n = len(picture)
    width, height, px = read_png(path)
    if (width, height) != (size, size):
        return f"{width}x{height}, expected {size}x{size}"
    odd = {p for row in px for p in row} - {TRANSPARENT, BLACK, WHITE}
    if odd:
        return f"blended pixels (neither black, white nor transparent), e.g. {sorted(odd)[:3]}"
    factor = size // n
    margin = (size - factor * n) // 2
    for y in range(size):
        for x in range(size):
            inside = margin <= x < margin + factor * n and margin <= y < margin + factor * n
            want = picture[(y - margin) // factor][(x - margin) // factor] if inside else TRANSPARENT
            if px[y][x] != want:
                return f"pixel ({x},{y}) is {px[y][x]}, the map ({factor}x, margin {margin}) says {want}"
    return None


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    root, icon_txt, app_id, sizes = sys.argv[1], sys.argv[2], sys.argv[3], [int(s) for s in sys.argv[4:]]
    picture = read_map(icon_txt)
    failed = False
    for size in sizes:
        path = os.path.join(root, f"{size}x{size}", "apps", f"{app_id}.png")
        try:
            problem = check(path, size, picture)
        except (OSError, ValueError, struct.error, zlib.error) as e:
            problem = str(e)
        print(f"icon {size}x{size}: {problem or 'the map, crisp'}")
        failed |= problem is not None
    extra = sorted(d for d in os.listdir(root)
                   if os.path.exists(os.path.join(root, d, "apps", f"{app_id}.png")) and d not in
                   {f"{s}x{s}" for s in sizes})
    if extra:
        print(f"icons in sizes not asked for: {extra}")
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
