#!/usr/bin/env python3
"""What each suite of scripts/test.sh ran, passed and skipped, and the summary of them all.

Every suite leaves one record in the report folder (VARNISK_REPORT_DIR):

  results.py gtest SUITE REPORT.json      a gtest run (--gtest_output=json)
  results.py ctest SUITE REPORT.xml       a ctest run (--output-junit)
  results.py tap SUITE REPORT.tap         a Node test run (--test-reporter=tap)
  results.py passed SUITE NAME            one program check passed
  results.py summary                      each suite's count, then "all: N passed, 0 failed"

Every skipped test is named. Under CI=true a skip fails the run unless the test is on
scripts/checks/allowed-skips.txt (tests that need what CI must not do) or, for a ctest case, the
same test ran and passed in another suite (the GTK cases run in the desktop check, the Secret
Service cases in their own check): the summary checks that last part, once every suite ran.
"""
import json
import os
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parents[2]
ALLOWED = ROOT / "scripts/checks/allowed-skips.txt"


def in_ci():
    return os.environ.get("CI") == "true"


def allowed_skips():
    """Test name -> why CI must not run it."""
    allowed = {}
    for line in ALLOWED.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, _, reason = line.partition(" ")
        if not reason.strip():
            sys.exit(f"{ALLOWED}: {name} has no reason")
        allowed[name] = reason.strip()
    return allowed


def report_dir():
    folder = os.environ.get("VARNISK_REPORT_DIR")
    return pathlib.Path(folder) if folder else None


def record(suite, passed, ran, skipped):
    folder = report_dir()
    if folder is None:
        return
    key = re.sub(r"[^A-Za-z0-9]+", "-", suite)
    # Numbered in the order the suites first report, which is the summary's order.
    found = sorted(folder.glob(f"[0-9][0-9]-{key}.json"))
    path = found[0] if found else folder / f"{len(list(folder.glob('*.json'))):02d}-{key}.json"
    old = json.loads(path.read_text()) if path.exists() else {"suite": suite, "passed": 0, "ran": [], "skipped": []}
    old["passed"] += passed
    old["ran"] += ran
    old["skipped"] += skipped
    path.write_text(json.dumps(old))


def judge_skips(suite, skipped, elsewhere_allowed):
    """Names every skip; returns the skips that fail the run (under CI)."""
    allowed = allowed_skips()
    failing = []
    for name, reason in skipped:
        if name in allowed:
            print(f"{suite}: skipped {name} (allowed: {allowed[name]})")
        elif elsewhere_allowed:
            print(f"{suite}: skipped {name} ({reason}; must run in another check)")
        else:
            print(f"{suite}: skipped {name} ({reason})")
            failing.append(name)
    return failing if in_ci() else []


def finish(suite, passed, ran, skipped, elsewhere_allowed=False):
    record(suite, passed, ran, [name for name, _ in skipped])
    failing = judge_skips(suite, skipped, elsewhere_allowed)
    for name in failing:
        print(f"{suite}: FAILED: {name} skipped under CI=true and is not on {ALLOWED.relative_to(ROOT)}",
              file=sys.stderr)
    return 1 if failing else 0


def gtest(suite, path):
    report = json.loads(pathlib.Path(path).read_text())
    ran, skipped, failed = [], [], []
    for group in report.get("testsuites", []):
        for case in group.get("testsuite", []):
            name = f"{group['name']}.{case['name']}"
            if case.get("status") != "RUN":
                continue
            if case.get("failures"):
                failed.append(name)
            elif case.get("result") == "SKIPPED":
                # The report keeps no reason; the test's output above gives it.
                skipped.append((name, "GTEST_SKIP"))
            else:
                ran.append(name)
    if failed:
        sys.exit(f"{suite}: failed: {' '.join(failed)}")
    if not ran and not skipped:
        sys.exit(f"{suite}: no test ran")
    return finish(suite, len(ran), ran, skipped)


def skip_reason(output):
    """The reason GTEST_SKIP gave: the line after gtest's "Skipped"."""
    match = re.search(r"^.*: Skipped\n(.+)$", output, re.M)
    return match.group(1).strip() if match else ""


def ctest(suite, path):
    ran, skipped, failed = [], [], []
    for case in ET.parse(path).getroot().iter("testcase"):
        # A value-parameterized test's ctest name ends in "  # GetParam() = ...", which gtest's own
        # report leaves out: the name alone is what the other suites know it by.
        name = re.sub(r"\s+# GetParam\(\) = .*$", "", case.get("name"))
        status = case.get("status")
        if status == "run":
            ran.append(name)
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            skipped.append((name, skip_reason(case.findtext("system-out") or "") or status))
        else:
            failed.append(name)
    if failed:
        sys.exit(f"{suite}: failed: {' '.join(failed)}")
    return finish(suite, len(ran), ran, skipped, elsewhere_allowed=True)


def tap(suite, path):
    text = pathlib.Path(path).read_text()
    totals = {key: int(value) for key, value in re.findall(r"^# (pass|fail|skipped|todo|cancelled) (\d+)$", text, re.M)}
    if "pass" not in totals:
        sys.exit(f"{suite}: no test summary in {path}")
    if totals.get("fail") or totals.get("cancelled"):
        sys.exit(f"{suite}: {totals.get('fail', 0)} failed, {totals.get('cancelled', 0)} cancelled")
    # Subtests are indented; a skipped or unfinished test of any depth is named.
    skipped = [(name, (reason or directive).strip() or directive)
               for name, directive, reason in re.findall(r"^\s*ok \d+ - (.*?) # (SKIP|TODO)\b(.*)$", text, re.M)]
    ran = re.findall(r"^\s*ok \d+ - (.*?)$", text, re.M)
    ran = [name for name in ran if " # SKIP" not in name and " # TODO" not in name]
    if not totals["pass"] and not skipped:
        sys.exit(f"{suite}: no test ran")
    return finish(suite, totals["pass"], ran, skipped)


def passed(suite, name):
    record(suite, 1, [name], [])
    return 0


def summary():
    folder = report_dir()
    records = [json.loads(p.read_text()) for p in sorted(folder.glob("*.json"))] if folder else []
    allowed = allowed_skips()
    ran_anywhere = {name for r in records for name in r["ran"]}
    unrun = sorted({name for r in records for name in r["skipped"] if name not in allowed and name not in ran_anywhere})
    for name in unrun:
        print(f"skipped and run nowhere: {name}", file=sys.stderr)
    if unrun and in_ci():
        print(f"FAILED: {len(unrun)} skipped test(s) ran in no other suite under CI=true", file=sys.stderr)
        return 1
    total = 0
    for r in records:
        print(f"{r['suite']}: {r['passed']} passed")
        total += r["passed"]
    print(f"all: {total} passed, 0 failed")
    return 0


def main(argv):
    commands = {"gtest": gtest, "ctest": ctest, "tap": tap, "passed": passed, "summary": summary}
    if len(argv) < 2 or argv[1] not in commands:
        sys.exit(__doc__)
    return commands[argv[1]](*argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
