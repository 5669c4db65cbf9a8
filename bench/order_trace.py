#!/usr/bin/env python3
"""Where one routed order's time goes beside its floors, counted rather than timed.

Runs the order figures of one size with every timed order marked, under Wine's traces of
server requests and heap calls, and prints per order, for the component, the needed floor
and the literal floor: the server requests (each a round trip to the wine server) and the
heap allocations, on the timed thread and on every other thread while it runs, and the
requests by kind where the component differs from the needed floor.

  python3 bench/order_trace.py [--records P] [--reps N] [--tree build/bench/win]

The tree is the one `./transpos bench` builds. The traces slow everything down, so the
run's timed figures mean nothing; only the counts do. The wine server prints its requests
only when it starts with the trace: with the prefix's server still up no request is
counted, and the script says so and exits 1 instead of printing zeros.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

MARK = re.compile(r'^([0-9a-f]+):warn:debugstr:OutputDebugStringA "MARK (\w+) (begin|end)"')
REPLY = re.compile(r"^([0-9a-f]+): (\w+)\(\) = ")
ALLOC = re.compile(r"^([0-9a-f]+):trace:heap:RtlAllocateHeap ")
# The debug string of a mark asks for the debugger's buffer; that request is not the order's.
IGNORED = {"open_mapping"}


def count(lines):
    """{kind: [per order: Counter of ("self"|"other", "req"|"alloc"|request name)]}"""
    orders = collections.defaultdict(list)
    current, owner = None, None
    for line in lines:
        m = MARK.match(line)
        if m:
            tid, kind, edge = m.groups()
            if edge == "begin":
                current, owner = collections.Counter(), tid
            elif current is not None and tid == owner:
                orders[kind].append(current)
                current = None
            continue
        if current is None:
            continue
        m = REPLY.match(line)
        if m and m.group(2) not in IGNORED:
            who = "self" if m.group(1) == owner else "other"
            current[(who, "req")] += 1
            current[(who, m.group(2))] += 1
            continue
        m = ALLOC.match(line)
        if m:
            current[("self" if m.group(1) == owner else "other", "alloc")] += 1
    return orders


def mean(counters, key):
    return sum(c[key] for c in counters) / len(counters) if counters else 0.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--records", type=int, default=1)
    ap.add_argument("--reps", type=int, default=20)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--tree", default=os.path.join(root, "build", "bench", "win"))
    a = ap.parse_args()
    if a.records not in (1, 100, 1000, 10000):
        sys.exit("order_trace: --records is one of 1, 100, 1000, 10000")
    run_win = os.path.join(a.tree, "run-win")
    if not os.path.exists(run_win):
        sys.exit("order_trace: no bench tree at %s (run ./transpos bench --quick once)" % a.tree)
    env = dict(os.environ, WINEDEBUG="+server,+debugstr,+heap")
    cmd = [run_win, "transpos_bench.exe", "--only", "order", "--records", str(a.records),
           "--reps", str(a.reps), "--mark"]
    proc = subprocess.Popen(cmd, cwd=os.path.join(a.tree, "bin"), env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, errors="replace")
    orders = count(proc.stderr)
    code = proc.wait()
    if code != 0:
        sys.exit("order_trace: transpos_bench.exe exited %d" % code)
    if not orders:
        sys.exit("order_trace: no marked order in the trace")
    if not any(c[(who, "req")] for o in orders.values() for c in o for who in ("self", "other")):
        sys.exit("order_trace: no wine server request was counted: the prefix's wine server was already "
                 "running, so it was not started with the trace. End it and run this again:\n"
                 "  WINEPREFIX=%s wineserver -k" % os.path.join(a.tree, "wineprefix"))
    kinds = [k for k in ("component", "floor", "literal") if k in orders]
    print("per order at %d position records (%d orders each)" % (a.records, len(orders[kinds[0]])))
    print("%-10s %14s %14s %14s %14s" % ("", "requests", "other threads", "allocations", "other threads"))
    for k in kinds:
        o = orders[k]
        print("%-10s %14.1f %14.1f %14.1f %14.1f" % (k, mean(o, ("self", "req")), mean(o, ("other", "req")),
                                                      mean(o, ("self", "alloc")), mean(o, ("other", "alloc"))))
    if "floor" in orders:
        names = {n for c in orders["component"] + orders["floor"] for (w, n) in c if n not in ("req", "alloc")}
        rows = []
        for who in ("self", "other"):
            for n in sorted(names):
                c, f = mean(orders["component"], (who, n)), mean(orders["floor"], (who, n))
                if abs(c - f) >= 0.5:
                    rows.append((who, n, c, f))
        if rows:
            print("\nrequests where the component differs from the needed floor:")
            print("%-6s %-24s %10s %10s" % ("thread", "request", "component", "floor"))
            for who, n, c, f in rows:
                print("%-6s %-24s %10.1f %10.1f" % ("timed" if who == "self" else "other", n, c, f))


if __name__ == "__main__":
    main()
