#!/usr/bin/env python3
"""The benchmarks' table, their `bench NAME VALUE UNIT` lines and build/bench.json.

Reads the lines that the benchmark executables printed (bench, stat, note) and checks
each figure against its goal.
"""
import json
import sys

# name: (comparison, bound or the figure it must equal), or (comparison, factor, figure):
# at most (or at least) factor times that figure of the same run.
GOALS = {
    "overhead_1": ("<=", 1.15),
    "overhead_1000": ("<=", 1.10),
    "speedup_1": (">=", 2.0),
    "speedup_1000": (">=", 20.0),
    "order_us_1000": ("<=", 2.0, "order_us_1"),
    "scaling_order": ("<=", 2.0),
    # Interface-table lookups and field reads of one order (the census).
    "lookups_1": ("<=", 4),
    "lookups_1000": ("<=", 6),
    "lookups_10000": ("<=", 6),
    "field_reads_1": ("<=", 90),
    "kept_event_us_1000": ("<=", 1.5, "kept_event_us_10"),
    "unpaced_kept_per_1000": ("<=", 10),
    "scaling_ledger": ("<=", 10.5),
    "send_latency_p50_ratio": ("<=", 1.2),
    "send_latency_p99_ratio": ("<=", 2.0),
    "concurrency_ratio": (">=", 0.9),
    "memory_growth_kib": ("<=", 1024),
    "live_records_after": ("==", "live_records_baseline"),
    "worklist_parse_ratio": ("<=", 4.0),
    "replay_scaling": ("<=", 6.0),
    # Another instance's order while one waits for a slow unique key: about what it takes alone.
    "keywait_other_ratio": ("<=", 1.5),
}


def parse(path):
    figures, stats, notes, other = {}, {}, [], []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\r\n")
            kind, _, rest = line.partition(" ")
            if kind == "bench":
                parts = rest.split()
                if len(parts) >= 2:
                    figures[parts[0]] = (float(parts[1]), parts[2] if len(parts) > 2 else "")
            elif kind == "stat":
                name, _, fields = rest.partition(" ")
                stats[name] = dict(f.split("=", 1) for f in fields.split() if "=" in f)
            elif kind == "note":
                notes.append(rest)
            elif line.strip():
                other.append(line)
    return figures, stats, notes, other


def check(name, figures):
    if name not in GOALS:
        return None, ""
    op, bound = GOALS[name][:2]
    value = figures[name][0]
    if len(GOALS[name]) == 3:
        other = GOALS[name][2]
        if other not in figures:
            return False, "%s %g x %s" % (op, bound, other)
        limit = bound * figures[other][0]
        met = value <= limit if op == "<=" else value >= limit
        return met, "%s %g x %s (%.4g)" % (op, bound, other, limit)
    if isinstance(bound, str):
        if bound not in figures:
            return False, "== " + bound
        other = figures[bound][0]
        return value == other, "== %s (%g)" % (bound, other)
    met = value <= bound if op == "<=" else value >= bound
    return met, "%s %g" % (op, bound)


def main():
    lines, out = sys.argv[1], sys.argv[2]
    quick = len(sys.argv) > 3 and sys.argv[3] == "--quick"
    figures, stats, notes, other = parse(lines)
    # Anything else the executables printed (a failed check of the test world, say) is shown.
    for line in other:
        print(line)
    rows, data = [], {}
    for name, (value, unit) in figures.items():
        met, goal = check(name, figures)
        st = stats.get(name, {})
        rows.append((name, "%.4g" % value, unit, st.get("n", ""), st.get("spread", ""), goal,
                     "" if met is None else ("met" if met else "MISSED")))
        data[name] = {"value": value, "unit": unit}
        if st:
            data[name]["n"] = int(st.get("n", "0"))
            data[name]["spread"] = st.get("spread", "")
        if met is not None:
            data[name]["goal"] = goal
            data[name]["met"] = met
    head = ("figure", "value", "unit", "n", "spread", "goal", "")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    fmt = "  ".join("%%-%ds" % w for w in widths)
    print(fmt % head)
    for r in rows:
        print(fmt % r)
    for n in notes:
        print("note: " + n)
    print()
    for name, (value, unit) in figures.items():
        print("bench %s %.6g %s" % (name, value, unit))
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"quick": quick, "figures": data, "notes": notes}, f, indent=2)
        f.write("\n")
    missed = [r[0] for r in rows if r[6] == "MISSED"]
    print("\n%d goals met, %d missed%s" % (sum(1 for r in rows if r[6] == "met"), len(missed),
                                          (": " + ", ".join(missed)) if missed else ""))


if __name__ == "__main__":
    main()
