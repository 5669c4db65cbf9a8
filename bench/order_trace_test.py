#!/usr/bin/env python3
"""order_trace.py on traces made up for it, through a stand-in tree whose run-win prints the
trace: the counts of a trace with server requests, and exit status 1 with its reason for a
trace in which the server printed nothing (its server was up before the run) or that has
no marked order.

Prints one "ok:" line per case; the first failure ends it with exit status 1.
"""
import os
import re
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

SCRIPT = Path(__file__).with_name("order_trace.py")

BEGIN = '0030:warn:debugstr:OutputDebugStringA "MARK {kind} begin"'
END = '0030:warn:debugstr:OutputDebugStringA "MARK {kind} end"'
REQUEST = "0030: {name}() = 0 {{ }}"
ALLOC = "0030:trace:heap:RtlAllocateHeap (0000000000010000,00000002,00000010): returning 0000000000123450"


def order(kind, requests):
    return [BEGIN.format(kind=kind)] + [REQUEST.format(name=n) for n in requests] + [ALLOC, END.format(kind=kind)]


WITH_REQUESTS = order("component", ["get_handle_fd", "select", "select"]) + order("floor", ["get_handle_fd"])
WITHOUT_REQUESTS = order("component", []) + order("floor", [])

CASES = [
    # (what, trace lines, exit status, a pattern the output holds)
    ("requests counted", WITH_REQUESTS, 0, r"(?m)^component\s+3\.0\s+0\.0\s+1\.0"),
    ("the server was up before the run", WITHOUT_REQUESTS, 1, "no wine server request was counted"),
    ("no marked order", [REQUEST.format(name="select")], 1, "no marked order"),
]


def main():
    failed = 0
    for what, lines, code, pattern in CASES:
        with tempfile.TemporaryDirectory() as tree:
            (Path(tree) / "bin").mkdir()
            (Path(tree) / "trace.txt").write_text("\n".join(lines) + "\n")
            run_win = Path(tree) / "run-win"
            run_win.write_text('#!/bin/sh\ncat "$(dirname "$0")/trace.txt" >&2\n')
            run_win.chmod(run_win.stat().st_mode | stat.S_IXUSR)
            r = subprocess.run([sys.executable, str(SCRIPT), "--tree", tree], capture_output=True, text=True,
                               env=dict(os.environ))
            out = r.stdout + r.stderr
            if r.returncode == code and re.search(pattern, out):
                print(f"ok: {what}")
            else:
                failed += 1
                print(f"order_trace test: {what}: exit {r.returncode} (expected {code}), output:\n{out}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
