#!/usr/bin/env python3
"""Writes the Windows release zip: transpos-VERSION-win64.zip.

One folder inside, transpos-VERSION-win64/, with the component DLL, the record store double,
the replay tool, the examples, README.md, INSTALL.txt and SHA256SUMS (one line per other
file: its SHA-256 in hex, two spaces, its path inside the folder). Python's zipfile makes
it, so that no zip program has to be installed; the entries carry a fixed time, so that
the same files give the same zip.

The binaries go in without their debug information when --strip names the mingw strip
program (the build tree keeps it for the debugger).

usage: package.py --version-header transpos_version.h --bin BIN_DIR --source ROOT --out DIR [--strip STRIP]
"""
import argparse
import hashlib
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

BINARIES = ["MVTradeTransPositionManager.dll", "MV_DataBase64.dll", "transpos-replay.exe"]
DOCS = ["README.md", "INSTALL.txt"]
FIXED_TIME = (2020, 1, 1, 0, 0, 0)


def version_of(header: Path) -> str:
    m = re.search(r'#define TRANSPOS_VERSION_TEXT "([^"]+)"', header.read_text(encoding="utf-8"))
    if not m:
        raise SystemExit(f"package: no TRANSPOS_VERSION_TEXT in {header}")
    return m.group(1)


def files_of(bin_dir: Path, root: Path):
    files = []  # (path inside the folder, file on disk)
    for name in BINARIES:
        files.append((name, bin_dir / name))
    for name in DOCS:
        files.append((name, root / name))
    for example in sorted((root / "examples").glob("*.json")):
        files.append(("examples/" + example.name, example))
    missing = [str(disk) for _, disk in files if not disk.is_file()]
    if missing:
        raise SystemExit("package: missing " + ", ".join(missing))
    return files


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--version-header", required=True, type=Path)
    p.add_argument("--bin", required=True, type=Path)
    p.add_argument("--source", required=True, type=Path)
    p.add_argument("--out", required=True, type=Path)
    p.add_argument("--strip", default="")
    a = p.parse_args(argv)
    with tempfile.TemporaryDirectory() as scratch:
        return write_zip(a, Path(scratch))


def stripped(files, strip: str, scratch: Path):
    out = []
    for inside, disk in files:
        if strip and inside in BINARIES:
            copy = scratch / inside
            subprocess.run([strip, "-o", str(copy), str(disk)], check=True)
            disk = copy
        out.append((inside, disk))
    return out


def write_zip(a, scratch: Path):
    version = version_of(a.version_header)
    folder = f"transpos-{version}-win64"
    files = stripped(files_of(a.bin, a.source), a.strip, scratch)
    # Each file is read once, so that the sums are of the very bytes the zip holds.
    contents = [(inside, disk.read_bytes()) for inside, disk in files]
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {inside}\n" for inside, data in contents)

    a.out.mkdir(parents=True, exist_ok=True)
    target = a.out / f"{folder}.zip"
    partial = target.with_suffix(".zip.partial")
    # Written beside and renamed at the end: a failed run leaves no half zip under the name.
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for inside, data in contents + [("SHA256SUMS", sums.encode("ascii"))]:
            info = zipfile.ZipInfo(f"{folder}/{inside}", date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    partial.replace(target)
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
