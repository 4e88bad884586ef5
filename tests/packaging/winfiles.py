#!/usr/bin/python3
"""Reads what the Windows package test needs from Windows files, without Windows.

  winfiles.py pe-version FILE   prints the fixed file and product versions and
                                the FileVersion / ProductVersion strings of a
                                module's version block, one per line
  winfiles.py lnk-target FILE   prints the local path a shell link points to
"""
import struct
import sys


def pe_version(data):
    # The version block's key, then VS_FIXEDFILEINFO from its signature on;
    # the strings follow in UTF-16.
    key = data.find("VS_VERSION_INFO\0".encode("utf-16-le"))
    at = data.find(struct.pack("<I", 0xFEEF04BD), key) if key >= 0 else -1
    if at < 0 or at - key > 64:
        sys.exit("no version block")
    _, _, fms, fls, pms, pls = struct.unpack_from("<6I", data, at)
    four = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    lines = ["fixed-file " + four(fms, fls), "fixed-product " + four(pms, pls)]
    for key in ("FileVersion", "ProductVersion"):
        tag = (key + "\0").encode("utf-16-le")
        k = data.find(tag, at)
        if k < 0:
            lines.append(key + " <missing>")
            continue
        v = k + len(tag)
        v += (-v) % 4  # the value is 32-bit aligned within the file
        end = v
        while data[end:end + 2] != b"\0\0":
            end += 2
        lines.append(key + " " + data[v:end].decode("utf-16-le"))
    return "\n".join(lines)


def lnk_target(data):
    if struct.unpack_from("<I", data, 0)[0] != 0x4C:
        sys.exit("not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 76
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if not flags & 0x2:  # HasLinkInfo
        sys.exit("link has no local path")
    info = pos
    header = struct.unpack_from("<I", data, info + 4)[0]
    local_base = struct.unpack_from("<I", data, info + 16)[0]
    if header >= 0x24:  # the Unicode path follows the ANSI one
        local_unicode = struct.unpack_from("<I", data, info + 28)[0]
        start = info + local_unicode
        end = start
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[start:end].decode("utf-16-le")
    start = info + local_base
    return data[start:data.index(b"\0", start)].decode("latin-1")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("pe-version", "lnk-target"):
        sys.exit(__doc__)
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    print(pe_version(data) if sys.argv[1] == "pe-version" else lnk_target(data))


if __name__ == "__main__":
    main()
