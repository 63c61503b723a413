#!/usr/bin/env python3
"""Checks a compiled resource file (.res) of the Windows executable: the icon group 32512
with its four images, the version record 0.3.0.0 with its strings and the Common Controls 6
manifest, all in language 1033."""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def read_id(data, at):
    if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def resources(data):
    at = 0
    while at < len(data):
        size, header = struct.unpack_from("<II", data, at)
        rtype, p = read_id(data, at + 8)
        name, p = read_id(data, p)
        p = (p + 3) & ~3
        _, _, lang = struct.unpack_from("<IHH", data, p)
        body = data[at + header : at + header + size]
        if size:
            yield rtype, name, lang, body
        at = (at + header + size + 3) & ~3


def main(path):
    res = list(resources(open(path, "rb").read()))
    problems = []

    def expect(cond, what):
        if not cond:
            problems.append(what)

    for rtype, name, lang, _ in res:
        expect(lang == 1033, f"resource {rtype}/{name} has language {lang}, not 1033")

    groups = [r for r in res if r[0] == RT_GROUP_ICON]
    expect(len(groups) == 1 and groups[0][1] == 32512, "one icon group numbered 32512")
    icons = {r[1]: r[3] for r in res if r[0] == RT_ICON}
    if groups:
        body = groups[0][3]
        _, kind, count = struct.unpack_from("<HHH", body, 0)
        expect(kind == 1 and count == 4, f"icon group holds 4 icons (has {count})")
        sizes = []
        for i in range(count):
            w, h, _, _, _, bpp, _, icon_id = struct.unpack_from("<BBBBHHIH", body, 6 + 14 * i)
            size = w or 256
            sizes.append(size)
            image = icons.get(icon_id, b"")
            if size == 256:
                expect(image[:8] == b"\x89PNG\r\n\x1a\n", "the 256-pixel image is a PNG")
            else:
                expect(image[:4] == b"\x28\x00\x00\x00", f"the {size}-pixel image is a bitmap")
                expect(bpp == 32, f"the {size}-pixel image has 32 bits per pixel")
        expect(sorted(sizes) == [16, 32, 128, 256], f"icon sizes 16, 32, 128, 256 (got {sorted(sizes)})")

    versions = [r for r in res if r[0] == RT_VERSION]
    expect(len(versions) == 1, "one version record")
    if versions:
        body = versions[0][3]
        fixed = body.find(struct.pack("<I", 0xFEEF04BD))
        expect(fixed > 0, "fixed file information present")
        fields = struct.unpack_from("<13I", body, fixed)
        file_ms, file_ls, prod_ms, prod_ls = fields[2:6]
        expect((file_ms, file_ls, prod_ms, prod_ls) == (3, 0, 3, 0), "file and product version 0.3.0.0")
        expect(fields[7] == 0, "no file flags")
        expect(fields[8] == 0x40004, "operating system Windows NT 32-bit")
        expect(fields[9] == 1, "file type application")
        for key, value in [("CompanyName", "Morvek"), ("FileDescription", "Vorblant"), ("FileVersion", "0.3.0"),
                           ("ProductName", "Vorblant"), ("ProductVersion", "0.3.0")]:
            k = key.encode("utf-16-le")
            v = (value + "\0").encode("utf-16-le")
            at = body.find(k)
            expect(at > 0 and body.find(v, at + len(k)) > 0, f"string {key} = {value}")
        expect("000004b0".encode("utf-16-le") in body, "string table 000004b0")
        expect(body.find(struct.pack("<HH", 0x0000, 0x04B0)) > 0, "translation 0x0000 / 0x04b0")

    manifests = [r for r in res if r[0] == RT_MANIFEST]
    expect(len(manifests) == 1 and manifests[0][1] == 1, "one manifest, number 1")
    if manifests:
        text = manifests[0][3].decode("utf-8")
        for needle in ['name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"',
                       'processorArchitecture="*"', 'language="*"']:
            expect(needle in text, f"manifest names {needle}")

    for p in problems:
        print("resources: " + p, file=sys.stderr)
    if problems:
        return 1
    print(f"resources: {len(res)} resources as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
