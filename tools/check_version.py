#!/usr/bin/env python3
"""check_version.py <file.exe|file.dll> <version> <product name> <file description>

Reads the version resource of a built Windows program from its bytes (the resource section of the
PE file, as Windows' file properties read it) and checks the fixed version numbers and the
strings FileVersion, ProductVersion, ProductName and FileDescription. Exits 1 on any difference,
or when the file has no version resource."""
import struct
import sys

RT_VERSION = 16


class Bad(Exception):
    pass


def u16(b, at):
    if at + 2 > len(b):
        raise Bad("file ends inside a field at %#x" % at)
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    if at + 4 > len(b):
        raise Bad("file ends inside a field at %#x" % at)
    return struct.unpack_from("<I", b, at)[0]


def resource_section(b):
    if b[:2] != b"MZ":
        raise Bad("not a Windows program (no MZ)")
    nt = u32(b, 0x3C)
    if b[nt:nt + 4] != b"PE\0\0":
        raise Bad("not a Windows program (no PE signature)")
    sections = u16(b, nt + 6)
    optional_size = u16(b, nt + 20)
    optional = nt + 24
    magic = u16(b, optional)
    directories = {0x10B: 96, 0x20B: 112}.get(magic)
    if directories is None:
        raise Bad("unknown optional header %#x" % magic)
    rva = u32(b, optional + directories + 2 * 8)
    if rva == 0:
        raise Bad("no version resource (the file has no resources)")
    table = optional + optional_size
    spans = []
    for i in range(sections):
        h = table + 40 * i
        spans.append((u32(b, h + 12), u32(b, h + 16), u32(b, h + 20)))

    def offset(r):
        for address, raw_size, raw_at in spans:
            if address <= r < address + raw_size:
                return raw_at + (r - address)
        raise Bad("address %#x lies in no section" % r)

    return offset(rva), offset


def version_block(b):
    root, offset = resource_section(b)

    def first_entry(directory, wanted=None):
        named = u16(b, directory + 12)
        ids = u16(b, directory + 14)
        for i in range(named + ids):
            e = directory + 16 + 8 * i
            name, target = u32(b, e), u32(b, e + 4)
            if wanted is None or name == wanted:
                return target
        raise Bad("no version resource")

    level = first_entry(root, RT_VERSION)
    for _ in range(2):  # the resource's name, then its language
        if not level & 0x80000000:
            raise Bad("damaged resource directory")
        level = first_entry(root + (level & 0x7FFFFFFF))
    data = root + level
    at, size = offset(u32(b, data)), u32(b, data + 4)
    if at + size > len(b):
        raise Bad("version resource past the end of the file")
    return b[at:at + size]


def parse(block, at):
    """One node of the version tree: (key, value bytes, children, end)."""
    length, value_length, kind = u16(block, at), u16(block, at + 2), u16(block, at + 4)
    if length < 6 or at + length > len(block):
        raise Bad("damaged version block at %#x" % at)
    end = at + length
    p = at + 6
    key_end = p
    while u16(block, key_end) != 0:
        key_end += 2
    key = block[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = block[p:p + value_bytes]
    p = (p + value_bytes + 3) & ~3
    children = []
    while p < end:
        child = parse(block, p)
        children.append(child)
        p = (child[3] + 3) & ~3
    return key, value, children, end


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    path, version, product, description = sys.argv[1:]
    with open(path, "rb") as f:
        b = f.read()
    try:
        key, fixed, children, _ = parse(version_block(b), 0)
    except Bad as e:
        print("FAIL: %s: %s" % (path, e))
        return 1
    failures = []
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or u32(fixed, 0) != 0xFEEF04BD:
        failures.append("no fixed version information")
    else:
        numbers = [int(n) for n in version.split(".")] + [0]
        want_ms = numbers[0] << 16 | numbers[1]
        want_ls = numbers[2] << 16 | numbers[3]
        for name, at in (("file", 8), ("product", 16)):
            ms, ls = u32(fixed, at), u32(fixed, at + 4)
            if (ms, ls) != (want_ms, want_ls):
                failures.append("%s version %d.%d.%d.%d, expected %s" %
                                (name, ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF, version))
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries, _ in tables:
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    expected = {"FileVersion": version, "ProductVersion": version, "ProductName": product,
                "FileDescription": description}
    for name, want in expected.items():
        if strings.get(name) != want:
            failures.append("%s is %r, expected %r" % (name, strings.get(name), want))
    for f in failures:
        print("FAIL: %s: %s" % (path, f))
    if not failures:
        print("%s: version %s, %s, %s" % (path, version, product, description))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
