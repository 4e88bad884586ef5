#!/usr/bin/env python3
"""Writes a stand-in module icon (a plain gold disc at 16, 32, 48 and 256 px,
each stored as PNG) for builds from a tree that has no Assets/icon.ico yet."""
import struct
import sys
import zlib


def png(size):
    rows = []
    r = size / 2.0
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            d = ((x + 0.5 - r) ** 2 + (y + 0.5 - r) ** 2) ** 0.5
            a = max(0.0, min(1.0, r - 0.5 - d))
            row += bytes((0xEE, 0xCC, 0x30, int(round(a * 255))))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def main(out):
    sizes = (16, 32, 48, 256)
    images = [png(s) for s in sizes]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries = b""
    for s, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(head + entries + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
