#!/usr/bin/env python3
"""Writes the seeds of the NTFS fuzz targets: a 52 KiB volume of 512-byte
sectors and clusters whose MFT holds a deleted folder with files in it, a file
whose parent record now holds a file, resident and non-resident data, an
attribute list and the $Bitmap; and its records one by one."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
SECTORS = 104
MFT_CLUSTER = 2
RECORDS = 40


def attr(kind, body, nonresident=False):
    size = (len(body) + 7) & ~7
    return kind, body.ljust(size, b"\0"), nonresident


def resident(kind, value):
    out = bytearray(0x18 + ((len(value) + 7) & ~7))
    struct.pack_into("<IIBBHIH", out, 0, kind, len(out), 0, 0, 0, 0, 0)
    struct.pack_into("<IH", out, 0x10, len(value), 0x18)
    out[0x18:0x18 + len(value)] = value
    return bytes(out)


def nonresident(kind, runs, size):
    out = bytearray(0x40 + ((len(runs) + 1 + 7) & ~7))
    struct.pack_into("<II", out, 0, kind, len(out))
    out[8] = 1
    struct.pack_into("<H", out, 0x20, 0x40)
    struct.pack_into("<QQQ", out, 0x28, size, size, size)
    out[0x40:0x40 + len(runs)] = runs
    return bytes(out)


def file_name(parent, name, namespace=1, size=0):
    units = name.encode("utf-16-le")
    value = bytearray(0x42 + len(units))
    struct.pack_into("<Q", value, 0, parent | (1 << 48))
    struct.pack_into("<QQQQQQ", value, 0x08, 1, 2, 3, 4, size, size)
    value[0x40] = len(name)
    value[0x41] = namespace
    value[0x42:] = units
    return resident(0x30, bytes(value))


def record(number, flags, attributes):
    r = bytearray(1024)
    r[0:4] = b"FILE"
    struct.pack_into("<HH", r, 4, 0x30, 3)
    struct.pack_into("<HH", r, 0x14, 0x38, flags)
    struct.pack_into("<I", r, 0x2C, number)
    at = 0x38
    for a in attributes:
        r[at:at + len(a)] = a
        at += len(a)
    struct.pack_into("<I", r, at, 0xFFFFFFFF)
    struct.pack_into("<II", r, 0x18, at + 8, 1024)
    struct.pack_into("<H", r, 0x30, 7)
    for i in range(2):
        end = 512 * (i + 1) - 2
        r[0x32 + 2 * i:0x34 + 2 * i] = r[end:end + 2]
        struct.pack_into("<H", r, end, 7)
    return bytes(r)


image = bytearray(SECTORS * 512)
boot = bytearray(512)
boot[0:11] = b"\xeb\x52\x90NTFS    "
struct.pack_into("<HB", boot, 0x0B, 512, 1)
struct.pack_into("<QQ", boot, 0x28, SECTORS - 1, MFT_CLUSTER)
boot[510:512] = b"\x55\xaa"
image[0:512] = boot

records = {
    0: record(0, 1, [file_name(5, "$MFT"), nonresident(0x80, bytes([0x11, RECORDS * 2, MFT_CLUSTER, 0]), RECORDS * 1024)]),
    5: record(5, 3, [file_name(5, ".")]),
    6: record(6, 1, [file_name(5, "$Bitmap"), nonresident(0x80, bytes([0x11, 1, 90, 0]), 13)]),
    20: record(20, 2, [file_name(5, "gone")]),
    21: record(21, 0, [file_name(20, "note.txt", 1, 6), resident(0x80, b"hello\n")]),
    22: record(22, 0, [file_name(20, "PHOTO~1.JPG", 2, 700), file_name(20, "photo.jpg", 1, 700),
                       nonresident(0x80, bytes([0x11, 2, 92, 0]), 700)]),
    23: record(23, 0, [file_name(24, "orphan.bin", 1, 3), resident(0x80, b"abc")]),
    24: record(24, 1, [file_name(5, "reused.txt"), resident(0x80, b"x")]),
    25: record(25, 0, [file_name(5, "listed.bin", 1, 512),
                       resident(0x20, struct.pack("<IHBBQQ", 0x80, 0x20, 0, 0, 0, 26) + bytes(8))]),
    26: record(26, 1, [nonresident(0x80, bytes([0x11, 1, 95, 0]), 512)]),
}
for n, r in records.items():
    at = (MFT_CLUSTER + 2 * n) * 512
    image[at:at + 1024] = r
image[90 * 512] = 0xFF  # clusters 0-7 in use
image[92 * 512:92 * 512 + 4] = b"\xff\xd8\xff\xe0"

with open(os.path.join(here, "fuzz_ntfs_image", "volume.bin"), "wb") as f:
    f.write(image)
for n in (0, 22, 25):
    with open(os.path.join(here, "fuzz_ntfs_record", "record%d" % n), "wb") as f:
        f.write(records[n])
