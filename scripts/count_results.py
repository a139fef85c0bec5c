#!/usr/bin/env python3
"""Adds up the JUnit XML reports of one test run and prints the closing line.

Usage: count_results.py REPORT... ; a missing report counts as one failure (its step did not
run to the end). Prints "N passed, N failed, N skipped" and exits 1 when anything failed.
"""
import sys
import xml.etree.ElementTree as ET


# ctest reports a test whose program was never built (a build that failed) as not run; ctest
# itself counts it as failed, and so does this count: it must not pass as a skip.
NOT_BUILT = "Unable to find executable"


def not_built(case):
    skip = case.find("skipped")
    return skip is not None and (skip.get("message") or "").startswith(NOT_BUILT)


def count(path):
    root = ET.parse(path).getroot()
    suites = [root] if root.tag == "testsuite" else root.iter("testsuite")
    passed = failed = skipped = 0
    for suite in suites:
        for case in suite.iter("testcase"):
            if case.find("failure") is not None or case.find("error") is not None \
                    or not_built(case):
                failed += 1
            elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
                skipped += 1
            else:
                passed += 1
    return passed, failed, skipped


def main(paths):
    passed = failed = skipped = 0
    for path in paths:
        try:
            p, f, s = count(path)
        except (OSError, ET.ParseError) as error:
            print(f"no report from {path}: {error}", file=sys.stderr)
            failed += 1
            continue
        passed, failed, skipped = passed + p, failed + f, skipped + s
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
