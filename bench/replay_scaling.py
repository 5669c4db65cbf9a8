#!/usr/bin/env python3
"""The replay's cost by scenario length: N sells of 1 routed against one long position of N,
replayed by transpos-replay under wine; prints `bench` lines for report.py.

Every order stays working, so the close-working lists of the one position grow with N: the
component logs them whole on each order, and that log is what grows faster than N (see the
README's performance notes).

usage: replay_scaling.py --run-win RUN_WIN --replay EXE --out DIR [--quick]
"""
import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

SIZES = (1000, 5000)


def scenario(n):
    return {
        "description": f"{n} sells of 1, each closing today, against one long position of {n}",
        "system_name": "BENCH",
        "key_prefix": "K",
        "unique_keys": {"prefix": "U", "mode": "inline"},
        "accounts": [{"topic": "T1", "entry_prefix": "01",
                      "permissions": {"TransAutoPosition": "1", "TransAutoPositionExg": "", "CloseTodayExchange": ""},
                      "records": [{"BrokerID": "9999", "Account": "1001", "AccountTopic": "X.T1", "Adapter": "CTP"}]}],
        "positions": {"1001": [{"Symbol": "cu2501.F.SHFE", "SumLongQty": n, "YdLongQty": 0, "SumShortQty": 0,
                                "YdShortQty": 0}]},
        "steps": [{"order": {"LevelKey": f"L{i}", "SecurityType": "F", "BrokerID": "9999", "Account": "1001",
                             "Symbol": "cu2501.F.SHFE", "Side": "S", "OrderQty": 1, "Price": {"i8": 735000000},
                             "OrderType": 1, "PositionEffect": 4, "OriPositionEffect": 4, "TimeInForce": 1}}
                  for i in range(1, n + 1)],
        "settle_ms": 0,
    }


def replay_seconds(run_win, exe, path):
    start = time.monotonic()
    done = subprocess.run([run_win, exe, str(path)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        raise SystemExit(f"replay_scaling: {path.name} exited {done.returncode}: {done.stderr[-500:]}")
    return seconds


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--run-win", required=True)
    p.add_argument("--replay", required=True)
    p.add_argument("--out", required=True, type=Path)
    p.add_argument("--quick", action="store_true")
    a = p.parse_args(argv)
    a.out.mkdir(parents=True, exist_ok=True)
    reps = 1 if a.quick else 3
    medians = {}
    for n in SIZES:
        path = a.out / f"replay_{n}.json"
        path.write_text(json.dumps(scenario(n)), encoding="utf-8")
        times = [replay_seconds(a.run_win, a.replay, path) for _ in range(reps)]
        medians[n] = statistics.median(times)
        spread = (max(times) - min(times)) / medians[n] if medians[n] else 0.0
        print(f"bench replay_ms_{n} {medians[n] * 1000:.0f} ms")
        print(f"stat replay_ms_{n} n={reps} spread={spread:.2f}")
    ratio = medians[SIZES[1]] / medians[SIZES[0]]
    print(f"bench replay_scaling {ratio:.2f} ratio")
    print(f"note replay_scaling: whole replays of {SIZES[1]} and {SIZES[0]} orders on one position "
          f"(wall time, median of {reps}, wine start included)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
