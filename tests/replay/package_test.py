#!/usr/bin/env python3
"""The release zip as a user installs it: written by cmake/package.py, unpacked into a
fresh folder, its SHA256SUMS checked, the component registered with regsvr32 from the
unpacked copy in a fresh wine prefix, an example replayed from the unpacked files with
--expect, the component unregistered, and the version resource of every binary read.

Prints one "ok:" line per step; the first failure ends it with "package test: ..." and
exit status 1.
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

BINARIES = ["MVTradeTransPositionManager.dll", "MV_DataBase64.dll", "transpos-replay.exe"]
EXAMPLE = "close_today_shfe"


class Failed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)


def win_path(p: Path) -> str:
    return "Z:" + str(p).replace("/", "\\")


# ---- the version resource of a PE file ----

def sections_and_resources(data: bytes):
    check(data[:2] == b"MZ", "not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "no PE signature")
    count, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
    opt = pe + 24
    check(struct.unpack_from("<H", data, opt)[0] == 0x20B, "not a 64-bit image")
    rva, size = struct.unpack_from("<II", data, opt + 112 + 2 * 8)  # data directory 2: resources
    sections = []
    for i in range(count):
        s = opt + opt_size + 40 * i
        vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((vaddr, max(vsize, raw_size), raw_ptr))
    return sections, rva, size


def offset_of(sections, rva):
    for vaddr, size, raw in sections:
        if vaddr <= rva < vaddr + size:
            return raw + rva - vaddr
    raise Failed(f"RVA {rva:#x} lies in no section")


def version_resource(data: bytes) -> bytes:
    sections, rva, size = sections_and_resources(data)
    check(rva and size, "no resource section")
    base = offset_of(sections, rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            yield name, target

    for name, target in entries(base):
        if name == 16 and target & 0x80000000:  # RT_VERSION
            for _, lang_dir in entries(base + (target & 0x7FFFFFFF)):
                for _, leaf in entries(base + (lang_dir & 0x7FFFFFFF)):
                    data_rva, data_size = struct.unpack_from("<II", data, base + leaf)
                    start = offset_of(sections, data_rva)
                    return data[start:start + data_size]
    raise Failed("no version resource")


def align4(n):
    return (n + 3) & ~3


def read_block(data: bytes, off: int):
    length, value_length, kind = struct.unpack_from("<HHH", data, off)
    end_key = off + 6
    while data[end_key:end_key + 2] != b"\0\0":
        end_key += 2
    key = data[off + 6:end_key].decode("utf-16-le")
    pos = align4(end_key + 2)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + value_bytes]
    pos = align4(pos + value_bytes)
    children = []
    while pos < off + length:
        child = read_block(data, pos)
        children.append(child)
        pos = align4(pos + child[3])
    return key, value, children, length


def version_info(path: Path):
    key, fixed, children, _ = read_block(version_resource(path.read_bytes()), 0)
    check(key == "VS_VERSION_INFO", f"{path.name}: version block is {key!r}")
    signature, _, file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<IIIIII", fixed)
    check(signature == 0xFEEF04BD, f"{path.name}: no fixed file info")
    strings = {}
    for k, _, tables, _ in children:
        if k == "StringFileInfo":
            for _, _, entries, _ in tables:
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    numbers = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"
    return numbers(file_ms, file_ls), numbers(prod_ms, prod_ls), strings


def Clsid(idl: Path) -> str:
    """The coclass's uuid: the last uuid(...) of the file comes right before it."""
    text = idl.read_text()
    m = re.findall(r"uuid\(([0-9a-fA-F-]{36})\)\s*\]\s*coclass", text)
    check(m, f"no coclass in {idl}")
    return "{" + m[-1].upper() + "}"


# ---- the steps ----

def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--wine", required=True)
    p.add_argument("--source", required=True, type=Path)
    p.add_argument("--bin", required=True, type=Path)
    p.add_argument("--version-header", required=True, type=Path)
    p.add_argument("--strip", default="")
    a = p.parse_args(argv)
    version = re.search(r'TRANSPOS_VERSION_TEXT "([^"]+)"', a.version_header.read_text()).group(1)
    scratch = Path(tempfile.mkdtemp(prefix="transpos-package-"))
    prefix = scratch / "wineprefix"
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    wineserver = Path(a.wine).parent / "wineserver"

    def wine(*args, cwd=None):
        return subprocess.run([a.wine, *args], env=env, cwd=cwd, capture_output=True, text=True,
                              errors="replace", timeout=300)

    try:
        out = scratch / "dist"
        made = subprocess.run([sys.executable, str(a.source / "cmake" / "package.py"), "--version-header",
                               str(a.version_header), "--bin", str(a.bin), "--source", str(a.source),
                               "--out", str(out)] + (["--strip", a.strip] if a.strip else []),
                              capture_output=True, text=True)
        check(made.returncode == 0, "package.py failed: " + made.stderr)
        zip_path = out / f"transpos-{version}-win64.zip"
        check(zip_path.is_file(), f"no {zip_path.name}")
        print(f"ok: {zip_path.name} written")

        unpacked = scratch / "unpacked"
        with zipfile.ZipFile(zip_path) as z:
            z.extractall(unpacked)
        folder = unpacked / f"transpos-{version}-win64"
        check(sorted(p.name for p in unpacked.iterdir()) == [folder.name], "the zip holds more than its folder")
        listed = {}
        for line in (folder / "SHA256SUMS").read_text().splitlines():
            digest, name = line.split("  ", 1)
            listed[name] = digest
        on_disk = sorted(str(f.relative_to(folder)) for f in folder.rglob("*") if f.is_file())
        check(sorted(list(listed) + ["SHA256SUMS"]) == on_disk, "SHA256SUMS does not list every other file")
        for name, digest in listed.items():
            check(hashlib.sha256((folder / name).read_bytes()).hexdigest() == digest, f"{name}: SHA-256 differs")
        for name in BINARIES + ["README.md", "INSTALL.txt", f"examples/{EXAMPLE}.json",
                                f"examples/{EXAMPLE}.expected.json"]:
            check(name in listed, f"{name} is not in the zip")
        print(f"ok: {len(listed)} files unpacked, SHA256SUMS matches")

        # The prefix is made by the first program run in it.
        clsid = Clsid(a.source / "idl" / "MVTradeTransPositionManager.idl")
        server_key = f"HKCR\\CLSID\\{clsid}\\InprocServer32"
        dll = win_path(folder / "MVTradeTransPositionManager.dll")
        reg = wine("regsvr32", "/s", dll)
        check(reg.returncode == 0, f"regsvr32 {dll} failed ({reg.returncode}): {reg.stderr[-400:]}")
        server = wine("reg", "query", server_key, "/ve")
        check(dll.lower() in server.stdout.lower(),
              f"the class {clsid} names another server: {server.stdout.strip()}{server.stderr.strip()}")
        print("ok: registered from the unpacked copy")

        replay = wine(win_path(folder / "transpos-replay.exe"), f"examples\\{EXAMPLE}.json", "--expect",
                      f"examples\\{EXAMPLE}.expected.json", cwd=folder)
        check(replay.returncode == 0 and "the same" in replay.stdout,
              f"the replay exited {replay.returncode}:\n{replay.stdout[-1500:]}{replay.stderr[-800:]}")
        shown = wine(win_path(folder / "transpos-replay.exe"), "--version")
        check(shown.stdout.strip() == f"transpos-replay {version}", "--version printed " + shown.stdout)
        print(f"ok: {EXAMPLE} replayed from the unpacked files matches its expected report")

        unreg = wine("regsvr32", "/s", "/u", dll)
        check(unreg.returncode == 0, f"regsvr32 /u failed ({unreg.returncode})")
        gone = wine("reg", "query", server_key, "/ve")
        check(gone.returncode != 0, f"the class {clsid} is still registered")
        print("ok: unregistered")

        for name in BINARIES:
            file_version, product_version, strings = version_info(folder / name)
            check(file_version == version and product_version == version,
                  f"{name}: version {file_version} / {product_version}, not {version}")
            for key in ("FileVersion", "ProductVersion"):
                check(strings.get(key) == version, f"{name}: {key} is {strings.get(key)!r}")
            for key in ("ProductName", "FileDescription"):
                check(strings.get(key), f"{name}: no {key}")
            check(strings.get("OriginalFilename") == name, f"{name}: OriginalFilename {strings.get('OriginalFilename')!r}")
        print(f"ok: every binary carries version {version}")
        return 0
    except (Failed, subprocess.TimeoutExpired) as e:
        print(f"package test: {e}")
        return 1
    finally:
        subprocess.run([str(wineserver), "-k"], env=env, capture_output=True)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
