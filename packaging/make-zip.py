#!/usr/bin/env python3
"""Writes the Windows zip with the same bytes on every build of one commit.

usage: make-zip.py OUTPUT EPOCH (--binary|--text) SOURCE NAME ...
Entries keep the given order and all carry the time EPOCH (SOURCE_DATE_EPOCH, in UTC);
--text entries get CRLF line ends.
"""
import sys
import time
import zipfile


def entry_bytes(kind, source):
    """A file's bytes as it is packed: --text with CRLF line ends, --binary as it is."""
    with open(source, "rb") as file:
        data = file.read()
    if kind == "--text":
        return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    if kind != "--binary":
        sys.exit(f"{sys.argv[0]}: {kind} is neither --text nor --binary")
    return data


def main(argv):
    output, epoch, rest = argv[1], int(argv[2]), argv[3:]
    if len(rest) % 3:
        sys.exit(__doc__)
    # Zip times are DOS times, which start in 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for kind, source, name in zip(rest[0::3], rest[1::3], rest[2::3]):
            data = entry_bytes(kind, source)
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            # Plain files readable by all, whoever unpacks them (Windows reads no more from it).
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            archive.writestr(entry, data, compresslevel=9)


if __name__ == "__main__":
    main(sys.argv)
