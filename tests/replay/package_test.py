#!/usr/bin/env python3
"""The release zip as a user installs it, in a fresh wine prefix: written by
cmake/package.py, unpacked into a fresh folder, its SHA256SUMS and contents checked; the
replay refused before the component is registered; the component registered with regsvr32
from the unpacked copy and the examples replayed with their expected reports; the component
driven from VBScript under cscript, by both ProgIDs, without and with the host's type
library registered by transpos-hostlib (per machine, per user, and refused beside a
registration that is not ours); everything unregistered again, and the version resource
of every binary read.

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

BINARIES = ["MVTradeTransPositionManager.dll", "MV_DataBase64.dll", "transpos-replay.exe", "transpos-hostlib.exe"]
EXAMPLE = "close_today_shfe"
PROGIDS = ["Morvex.TradeTransPositionManager.1", "Morvex.TradeTransPositionManager"]
TYPE_E_LIBNOTREGISTERED = -0x7FFD7FE3  # 0x8002801D as VBScript's Err.Number shows it

# Creates the component by the ProgID given and calls it by name, the way a script host
# does; one line per call: its label and the error number it raised (0 for none).
CALLS_VBS = r"""
Option Explicit
Dim manager
On Error Resume Next
Set manager = CreateObject(WScript.Arguments(0))
WScript.Echo "create " & Err.Number : Err.Clear
WScript.Echo "typename " & TypeName(manager)
manager.OnState 1, 1, "K" : WScript.Echo "start " & Err.Number : Err.Clear
manager.OnMessage "TRADE.RTNUNIKEY", 0, 0, "U1", Empty : WScript.Echo "message " & Err.Number : Err.Clear
manager.OnState "one", 1, "K" : WScript.Echo "type_mismatch " & Err.Number : Err.Clear
manager.OnState 1, 99999999999, "K" : WScript.Echo "overflow " & Err.Number : Err.Clear
manager.OnState 1 : WScript.Echo "missing_argument " & Err.Number : Err.Clear
manager.NoSuchMethod 1 : WScript.Echo "unknown_name " & Err.Number : Err.Clear
manager.OnState 1, 4, "" : WScript.Echo "stop_first " & Err.Number : Err.Clear
manager.OnState 1, 5, "" : WScript.Echo "stop_second " & Err.Number : Err.Clear
Set manager = Nothing
"""
# What the script sees with the host's type library registered: every call by name works,
# and each bad argument fails with its own error number.
WITH_HOST_LIBRARY = {"create": "0", "typename": "IMorvexManager", "start": "0", "message": "0",
                     "type_mismatch": "13", "overflow": "6", "missing_argument": "450",
                     "unknown_name": "438", "stop_first": "0", "stop_second": "0"}
# Without it the object is created, but no call by name can be resolved.
WITHOUT_HOST_LIBRARY = {"create": "0", "typename": "Object", "start": str(TYPE_E_LIBNOTREGISTERED),
                        "unknown_name": str(TYPE_E_LIBNOTREGISTERED)}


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


def LibId(idl: Path) -> str:
    m = re.search(r"uuid\(([0-9a-fA-F-]{36})\)[^\[\]]*\]\s*library", idl.read_text())
    check(m, f"no library in {idl}")
    return "{" + m.group(1).upper() + "}"


def Clsid(idl: Path) -> str:
    """The coclass's uuid: the last uuid(...) of the file comes right before it."""
    text = idl.read_text()
    m = re.findall(r"uuid\(([0-9a-fA-F-]{36})\)\s*\]\s*coclass", text)
    check(m, f"no coclass in {idl}")
    return "{" + m[-1].upper() + "}"


# ---- the steps ----

def expected_files(source: Path):
    """What the folder must hold besides SHA256SUMS, from the source tree."""
    names = set(BINARIES) | {"MorvexManager.tlb", "README.md", "INSTALL.txt"}
    for pattern in ("idl/*.idl", "docs/*.png", "docs/user-guide.md", "examples/*.json"):
        names |= {f.relative_to(source).as_posix() for f in source.glob(pattern)}
    return names


def dead_links(folder: Path):
    """Relative links of the folder's Markdown files to files it does not hold."""
    dead = []
    for md in folder.rglob("*.md"):
        text = re.sub(r"```.*?```", "", md.read_text(encoding="utf-8"), flags=re.S)
        for target in re.findall(r"\]\(\s*<?([^)\s>#]+)", text):
            if ":" not in target and not (md.parent / target).exists():
                dead.append(f"{md.relative_to(folder)}: {target}")
    return dead


def lines_of(text: str):
    return {k: v for k, _, v in (line.strip().partition(" ") for line in text.splitlines() if line.strip())}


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
        expected = expected_files(a.source)
        check(set(listed) == expected, f"the zip lacks {sorted(expected - set(listed))} and has "
                                       f"{sorted(set(listed) - expected)} besides")
        print(f"ok: {len(listed)} files unpacked, SHA256SUMS matches, every file expected is there")
        check(not dead_links(folder), f"dead links: {dead_links(folder)}")
        scenarios = sorted(f.stem for f in (folder / "examples").glob("*.json")
                           if not f.name.endswith(".expected.json"))
        readme = (folder / "README.md").read_text(encoding="utf-8")
        check(f"{len(scenarios)} scenarios" in readme, "the README does not give the number of examples")
        print("ok: the README links only to what the folder holds")

        hostlib = win_path(folder / "transpos-hostlib.exe")
        for args, code, shown in [(["--help"], 0, "transpos-hostlib unregister [--user]"), ([], 2, "usage:"),
                                  (["install"], 2, "unknown command"), (["register", "--all"], 2, "unknown option"),
                                  (["status", "--user"], 2, "takes no option")]:
            r = wine(hostlib, *args)
            check(r.returncode == code and shown in r.stdout + r.stderr,
                  f"transpos-hostlib {' '.join(args)} exited {r.returncode}: {r.stdout}{r.stderr}")
        print("ok: transpos-hostlib --help lists the commands, bad usage exits 2")

        # The prefix is made by the first program run in it. The install check with the
        # registration skipped fails and says how to register.
        clsid = Clsid(a.source / "idl" / "MVTradeTransPositionManager.idl")
        server_key = f"HKCR\\CLSID\\{clsid}\\InprocServer32"
        dll = win_path(folder / "MVTradeTransPositionManager.dll")
        replay_args = [win_path(folder / "transpos-replay.exe"), f"examples\\{EXAMPLE}.json", "--expect",
                       f"examples\\{EXAMPLE}.expected.json"]
        for args in (replay_args, [replay_args[0], "examples"]):
            early = wine(*args, cwd=folder)
            check(early.returncode == 1 and "is not registered" in early.stderr and f'regsvr32 "{dll}"' in early.stderr,
                  f"the replay without the component registered exited {early.returncode}:\n{early.stderr[-800:]}")
        check(wine("reg", "query", server_key, "/ve").returncode != 0, "the replay registered the component")
        print("ok: without the component registered the replay exits 1 and names regsvr32")

        reg = wine("regsvr32", "/s", dll)
        check(reg.returncode == 0, f"regsvr32 {dll} failed ({reg.returncode}): {reg.stderr[-400:]}")
        server = wine("reg", "query", server_key, "/ve")
        check(dll.lower() in server.stdout.lower(),
              f"the class {clsid} names another server: {server.stdout.strip()}{server.stderr.strip()}")
        for progid in PROGIDS:
            named = wine("reg", "query", f"HKCR\\{progid}\\CLSID", "/ve")
            check(clsid.lower() in named.stdout.lower(), f"{progid} names no CLSID: {named.stdout}{named.stderr}")
        print("ok: registered from the unpacked copy, both ProgIDs name the class")

        replay = wine(*replay_args, cwd=folder)
        check(replay.returncode == 0 and "the same" in replay.stdout,
              f"the replay exited {replay.returncode}:\n{replay.stdout[-1500:]}{replay.stderr[-800:]}")
        every = wine(replay_args[0], "examples", cwd=folder)
        check(every.returncode == 0 and f"{len(scenarios)} passed, 0 failed" in every.stdout,
              f"the replay of examples exited {every.returncode}:\n{every.stdout[-1500:]}{every.stderr[-800:]}")
        shown = wine(win_path(folder / "transpos-replay.exe"), "--version")
        check(shown.stdout.strip() == f"transpos-replay {version}", "--version printed " + shown.stdout)
        print(f"ok: {EXAMPLE} and all {len(scenarios)} examples replayed from the unpacked files match")

        script = scratch / "calls.vbs"
        script.write_text(CALLS_VBS.replace("\n", "\r\n"))

        def calls(progid, expected, when):
            r = wine("cscript", "//nologo", win_path(script), progid)
            got = lines_of(r.stdout)
            wrong = {k: (v, got.get(k)) for k, v in expected.items() if got.get(k) != v}
            check(r.returncode == 0 and not wrong,
                  f"{progid} from VBScript {when}: (expected, got) {wrong}\n{r.stdout}{r.stderr[-400:]}")

        for progid in PROGIDS:
            calls(progid, WITHOUT_HOST_LIBRARY, "without the host's type library")
        st = wine(hostlib, "status")
        check(st.returncode == 0 and "per machine: not registered" in st.stdout
              and "per user:    not registered" in st.stdout, f"status:\n{st.stdout}{st.stderr}")
        print("ok: from VBScript without the host's type library, calls by name fail with 0x8002801D")

        tlb = win_path(folder / "MorvexManager.tlb")
        libid = LibId(a.source / "idl" / "MorvexManager.idl")
        library_path = {scope: f"{root}\\Software\\Classes\\TypeLib\\{libid}\\1.0\\0\\win64"
                        for scope, root in (("machine", "HKLM"), ("user", "HKCU"))}

        def registered(scope):
            r = wine("reg", "query", library_path[scope], "/ve")
            return r.stdout if r.returncode == 0 else None

        r = wine(hostlib, "register")
        check(r.returncode == 0 and "registered" in r.stdout, f"register exited {r.returncode}: {r.stdout}{r.stderr}")
        check(tlb.lower() in (registered("machine") or "").lower(), "register wrote no machine registration")
        text = wine(hostlib, "status").stdout
        check("per machine: " + tlb in text and "ours, the one beside this program" in text
              and "in effect:   " + tlb in text, f"status after register:\n{text}")
        for progid in PROGIDS:
            calls(progid, WITH_HOST_LIBRARY, "with the host's type library")
        print("ok: transpos-hostlib register; from VBScript every call by name works, bad arguments fail cleanly")

        r = wine(hostlib, "unregister")
        check(r.returncode == 0 and registered("machine") is None, f"unregister: {r.stdout}{r.stderr}")
        calls(PROGIDS[0], WITHOUT_HOST_LIBRARY, "after transpos-hostlib unregister")
        again = wine(hostlib, "unregister")
        check(again.returncode == 0 and "nothing to remove" in again.stdout, f"unregister twice: {again.stdout}")
        print("ok: transpos-hostlib unregister removes it, calls by name fail again")

        # Per user the keys go under the user's classes and come out again; wine's type library
        # lookup does not read them, so no call is made through them here.
        r = wine(hostlib, "register", "--user")
        check(r.returncode == 0, f"register --user exited {r.returncode}: {r.stdout}{r.stderr}")
        check(tlb.lower() in (registered("user") or "").lower() and registered("machine") is None,
              "register --user did not write the user's registration alone")
        text = wine(hostlib, "status").stdout
        check("per user:    " + tlb in text, f"status after register --user:\n{text}")
        r = wine(hostlib, "unregister", "--user")
        check(r.returncode == 0 and registered("user") is None, f"unregister --user: {r.stdout}{r.stderr}")
        print("ok: transpos-hostlib register --user and unregister --user")

        # Where the host has registered its own library, ours must not replace it or remove it.
        key = f"HKLM\\Software\\Classes\\TypeLib\\{libid}"
        for what, path, said in [("another type library", win_path(folder / "MV_DataBase64.dll"), "not ours"),
                                 ("a file that is gone", "C:\\gone\\MorvexManager.tlb", "cannot be read")]:
            check(wine("reg", "add", library_path["machine"], "/ve", "/d", path, "/f").returncode == 0, "reg add")
            text = wine(hostlib, "status").stdout
            check(said in text, f"status beside {what}:\n{text}")
            for args in (["register"], ["register", "--user"], ["unregister"]):
                r = wine(hostlib, *args)
                check(r.returncode == 1 and said in r.stderr,
                      f"transpos-hostlib {' '.join(args)} beside {what} exited {r.returncode}: {r.stdout}{r.stderr}")
            check(path.lower() in (registered("machine") or "").lower() and registered("user") is None,
                  f"the registration of {what} was changed")
            wine("reg", "delete", key, "/f")
        print("ok: transpos-hostlib leaves a registration that is not ours as it is, exit 1")

        unreg = wine("regsvr32", "/s", "/u", dll)
        check(unreg.returncode == 0, f"regsvr32 /u failed ({unreg.returncode})")
        gone = wine("reg", "query", server_key, "/ve")
        check(gone.returncode != 0, f"the class {clsid} is still registered")
        for progid in PROGIDS:
            check(wine("reg", "query", f"HKCR\\{progid}").returncode != 0, f"{progid} is still registered")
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
