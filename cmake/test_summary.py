#!/usr/bin/env python3
"""Sums the test cases of every tree into one line: 'N passed, N failed'.

A ctest test that is a GoogleTest executable writes an XML report named after the ctest
test, and its cases are counted. A ctest test that failed without a failing case in its
report (a crash, a hang, no report at all) counts as one failed case; one that passed and
writes no report (a fuzz target's brief run) counts as one passed case.
"""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def ctest_results(tree: Path):
    junit = tree / "test-results" / "ctest-junit.xml"
    results = {}
    if junit.exists():
        for case in ET.parse(junit).getroot().iter("testcase"):
            status = case.get("status", "")
            failed = case.find("failure") is not None or status in ("fail", "failed")
            results[case.get("name")] = not failed and status != "notrun"
    return results


def main(trees):
    passed = failed = 0
    for tree in map(Path, trees):
        for name, ok in ctest_results(tree).items():
            report = tree / "test-results" / f"{name}.xml"
            p = f = 0
            if report.exists():
                try:
                    root = ET.parse(report).getroot()
                    for case in root.iter("testcase"):
                        if case.get("status") == "notrun" or case.get("result") == "skipped":
                            continue
                        if case.find("failure") is not None:
                            f += 1
                        else:
                            p += 1
                except ET.ParseError:
                    pass
            if not ok and f == 0:
                f = 1
            elif ok and not report.exists():
                p = 1
            passed += p
            failed += f
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
