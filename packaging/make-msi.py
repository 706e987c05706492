#!/usr/bin/env python3
"""Writes the Windows installer with the same bytes on every build of one commit.

usage: make-msi.py OUTPUT EPOCH VERSION WXS (--binary|--text) SOURCE NAME ...
The files are staged under NAME with the time EPOCH (SOURCE_DATE_EPOCH) and handed to wixl;
--text files get CRLF line ends. The product code follows from VERSION, the package code from
VERSION and the bytes of everything packed, and the summary's times are EPOCH: wixl itself
draws the package code at random and stamps the build's time.
"""
import hashlib
import importlib
import os
import struct
import subprocess
import sys
import tempfile
import uuid

# The zip's writer packs the same files the same way.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
make_zip = importlib.import_module("make-zip")

# Names the product codes of all versions; the upgrade code in the .wxs stays for good.
PRODUCT_NAMESPACE = uuid.UUID("5E8F3C2A-7D41-4B96-A0E3-1C9B6D2F8E57")
SUMMARY_FORMAT = bytes.fromhex("E0859FF2F94F6810AB9108002B27B3D9")
SUMMARY_REVISION, SUMMARY_TEMPLATE, SUMMARY_CREATED, SUMMARY_SAVED = 9, 7, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64


def guid(name):
    return str(uuid.uuid5(PRODUCT_NAMESPACE, name)).upper()


def summary_properties(data):
    """The one summary information stream's properties: {id: (type, value offset)}."""
    found = []
    at = data.find(SUMMARY_FORMAT)
    while at >= 0:
        start = at - 28
        if start >= 0 and data[start:start + 4] == b"\xfe\xff\x00\x00":
            found.append(start)
        at = data.find(SUMMARY_FORMAT, at + 1)
    if len(found) != 1:
        sys.exit(f"make-msi.py: {len(found)} summary streams in wixl's output, expected one")
    section = found[0] + struct.unpack_from("<I", data, found[0] + 44)[0]
    count = struct.unpack_from("<I", data, section + 4)[0]
    properties = {}
    for index in range(count):
        key, offset = struct.unpack_from("<II", data, section + 8 + 8 * index)
        properties[key] = (struct.unpack_from("<I", data, section + offset)[0], section + offset + 4)
    return properties


def set_string(data, properties, key, text):
    kind, at = properties[key]
    length = struct.unpack_from("<I", data, at)[0]
    encoded = text.encode("ascii") + b"\0"
    if kind != VT_LPSTR or len(encoded) != length:
        sys.exit(f"make-msi.py: summary property {key} is not a text of {len(encoded)} bytes")
    data[at + 4:at + 4 + length] = encoded


def set_time(data, properties, key, epoch):
    kind, at = properties[key]
    if kind != VT_FILETIME:
        sys.exit(f"make-msi.py: summary property {key} is no time")
    struct.pack_into("<Q", data, at, (epoch + 11644473600) * 10**7)


def main(argv):
    if len(argv) < 5 or (len(argv) - 5) % 3:
        sys.exit(__doc__)
    output, epoch, version, wxs, rest = argv[1], int(argv[2]), argv[3], argv[4], argv[5:]
    with tempfile.TemporaryDirectory() as stage:
        digest = hashlib.sha256(version.encode())
        for kind, source, name in zip(rest[0::3], rest[1::3], rest[2::3]):
            data = make_zip.entry_bytes(kind, source)
            with open(os.path.join(stage, name), "wb") as file:
                file.write(data)
            os.utime(os.path.join(stage, name), (epoch, epoch))
            digest.update(name.encode() + b"\0" + hashlib.sha256(data).digest())
        with open(wxs, encoding="utf-8") as file:
            text = file.read()
        digest.update(text.encode())
        # wixl reads the source in the code page its XML declaration names.
        with open(os.path.join(stage, "Kelvaris.wxs"), "wb") as file:
            file.write(text.encode("windows-1252"))
        package_code = guid(digest.hexdigest())
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
        subprocess.run(["wixl", "--arch", "x64", "--output", os.path.abspath(output), "-D", f"Version={version}",
                        "-D", f"ProductCode={guid('Kelvaris ' + version)}", "Kelvaris.wxs"],
                       cwd=stage, env=env, check=True)

    with open(output, "r+b") as file:
        data = bytearray(file.read())
        properties = summary_properties(data)
        set_string(data, properties, SUMMARY_REVISION, "{" + package_code + "}")
        set_string(data, properties, SUMMARY_TEMPLATE, "x64;1031")
        set_time(data, properties, SUMMARY_CREATED, epoch)
        set_time(data, properties, SUMMARY_SAVED, epoch)
        file.seek(0)
        file.write(data)


if __name__ == "__main__":
    main(sys.argv)
