#!/usr/bin/env python3
"""Draws the listing page's two icons and writes site/icons.cpp with their PNG bytes.

Run from the repository root: python3 site/make_icons.py > site/icons.cpp
Pass --png DIR to also write folder.png and header.png into DIR for a look at them.
"""
import struct
import sys
import zlib

TRANSPARENT = (0, 0, 0, 0)


def png(width, height, pixels):
    """8-bit RGBA PNG, filter type 0 on every scan line."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + b"".join(bytes(pixels[y][x]) for x in range(width))
                   for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def canvas(width, height):
    return [[TRANSPARENT] * width for _ in range(height)]


def fill(pixels, x0, y0, x1, y1, colour):
    """Fills the rectangle from (x0, y0) to (x1, y1), both corners included."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            pixels[y][x] = colour


def folder_icon():
    """A manila folder seen from the front: a tab on the upper left, the back, the front flap."""
    edge = (150, 105, 30, 255)
    back = (226, 170, 60, 255)
    front = (250, 205, 100, 255)
    p = canvas(20, 17)
    # Tab, with its right end cut at a slant.
    fill(p, 1, 1, 7, 3, edge)
    fill(p, 2, 2, 6, 3, back)
    p[2][8] = edge
    p[3][8] = back
    p[3][9] = edge
    # Back of the folder.
    fill(p, 1, 3, 18, 15, edge)
    fill(p, 2, 4, 17, 14, back)
    # Front flap, lighter, a little lower than the back.
    fill(p, 1, 6, 18, 15, edge)
    fill(p, 2, 7, 17, 14, front)
    fill(p, 2, 7, 17, 7, (255, 230, 160, 255))
    return png(20, 17, p)


def header_icon():
    """A small list: three rows of a square bullet and a bar, in the table header's blue."""
    ink = (60, 69, 105, 255)
    p = canvas(16, 12)
    for top in (1, 5, 9):
        fill(p, 1, top, 2, top + 1, ink)
        fill(p, 5, top, 14, top + 1, ink)
    return png(16, 12, p)


def array(name, data):
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return "constexpr unsigned char %s[] = {\n%s\n};\n" % (name, "\n".join(lines))


def main():
    folder = folder_icon()
    header = header_icon()
    if len(sys.argv) == 3 and sys.argv[1] == "--png":
        with open(sys.argv[2] + "/folder.png", "wb") as f:
            f.write(folder)
        with open(sys.argv[2] + "/header.png", "wb") as f:
            f.write(header)
    sys.stdout.write(
        '#include "site/icons.h"\n\n'
        "namespace helpsite {\n"
        "namespace {\n\n"
        "// Written by site/make_icons.py; regenerate rather than edit.\n"
        "// clang-format off\n\n"
        "// A manila folder with a tab on its upper left and a lighter front flap, 20 x 17.\n" +
        array("kFolderIcon", folder) + "\n"
        "// Three rows of a bullet and a bar, a list in the table header's blue, 16 x 12.\n" +
        array("kHeaderIcon", header) +
        "// clang-format on\n\n"
        "std::string_view bytesOf(const unsigned char* data, std::size_t size) {\n"
        "  return {reinterpret_cast<const char*>(data), size};\n"
        "}\n\n"
        "}  // namespace\n\n"
        "std::string_view folderIconPng() { return bytesOf(kFolderIcon, sizeof kFolderIcon); }\n\n"
        "std::string_view headerIconPng() { return bytesOf(kHeaderIcon, sizeof kHeaderIcon); }\n\n"
        "}  // namespace helpsite\n")


main()
