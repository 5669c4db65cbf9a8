#!/usr/bin/env python3
"""Writes the Windows release zip: transpos-VERSION-win64.zip.

One folder inside, transpos-VERSION-win64/, with the component DLL, the record store double,
the replay tool, transpos-hostlib.exe with the host's type library MorvexManager.tlb, the
interface definitions (idl/*.idl), the examples, the user guide and its pictures
(docs/*.md and docs/*.png, those there are), a README made for the folder (from
cmake/release-readme.md), INSTALL.txt and SHA256SUMS (one line per other file: its SHA-256
in hex, two spaces, its path inside the folder). Python's zipfile makes it, so that no zip
program has to be installed; the entries carry a fixed time, so that the same files give
the same zip. A Markdown file of the folder that links to a file the folder does not hold
stops the package.

The binaries go in without their debug information when --strip names the mingw strip
program (the build tree keeps it for the debugger).

usage: package.py --version-header transpos_version.h --bin BIN_DIR --source ROOT --out DIR [--strip STRIP]
"""
import argparse
import hashlib
import posixpath
import re
import string
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

BINARIES = ["MVTradeTransPositionManager.dll", "MV_DataBase64.dll", "transpos-replay.exe", "transpos-hostlib.exe"]
HOST_TYPELIB = "MorvexManager.tlb"
README_TEMPLATE = "cmake/release-readme.md"
USER_GUIDE = "docs/user-guide.md"
FIXED_TIME = (2020, 1, 1, 0, 0, 0)
# [text](target) and ![alt](target); the target ends at a space (a title follows) or ")".
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)")
# [name]: target, a reference link's definition.
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?([^\s>]+)")


def version_of(header: Path) -> str:
    m = re.search(r'#define TRANSPOS_VERSION_TEXT "([^"]+)"', header.read_text(encoding="utf-8"))
    if not m:
        raise SystemExit(f"package: no TRANSPOS_VERSION_TEXT in {header}")
    return m.group(1)


def scenarios(root: Path):
    """The example scenarios: examples/NAME.json beside their NAME.expected.json."""
    return sorted(p for p in (root / "examples").glob("*.json") if not p.name.endswith(".expected.json"))


def files_of(bin_dir: Path, root: Path):
    files = []  # (path inside the folder, file on disk)
    for name in BINARIES + [HOST_TYPELIB]:
        files.append((name, bin_dir / name))
    files.append(("INSTALL.txt", root / "INSTALL.txt"))
    for pattern in ("idl/*.idl", "docs/*.md", "docs/*.png", "examples/*.json"):
        for f in sorted(root.glob(pattern)):
            files.append((f.relative_to(root).as_posix(), f))
    missing = [str(disk) for _, disk in files if not disk.is_file()]
    if missing:
        raise SystemExit("package: missing " + ", ".join(missing))
    return files


def readme(root: Path, version: str, inside: set) -> bytes:
    guide = ""
    if USER_GUIDE in inside:
        guide = f" The [user guide]({USER_GUIDE}) shows how to use it, step by step."
    text = string.Template((root / README_TEMPLATE).read_text(encoding="utf-8"))
    return text.substitute(version=version, examples=len(scenarios(root)), user_guide=guide).encode("utf-8")


def dead_links(inside: str, text: str, held: set):
    """The relative link targets of a Markdown file that the folder does not hold."""
    base = posixpath.dirname(inside)
    dead, fenced = [], False
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        for target in LINK.findall(line) + REFERENCE.findall(line):
            path = target.split("#", 1)[0]
            if not path or re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", path):
                continue  # an anchor of the page itself, or an address
            resolved = posixpath.normpath(posixpath.join(base, path))
            if resolved not in held and not any(h.startswith(resolved + "/") for h in held):
                dead.append(target)
    return dead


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
    held = {inside for inside, _ in contents} | {"README.md", "SHA256SUMS"}
    contents.append(("README.md", readme(a.source, version, held)))
    contents.sort()
    for inside, data in contents:
        if inside.endswith(".md"):
            dead = dead_links(inside, data.decode("utf-8"), held)
            if dead:
                raise SystemExit(f"package: {inside} links to what the zip does not hold: " + ", ".join(dead))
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
