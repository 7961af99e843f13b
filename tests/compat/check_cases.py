#!/usr/bin/env python3
"""Runs the compatibility cases and compares their outputs with the recorded ones.

Every case in CASES must give its recorded Windows output (golden/<case>.out), except a
case whose first line starts with "# Differs by design": it must differ from the Windows
output and give exactly the library's own (expected/<case>.out). The Windows outputs are
compared with new files' line breaks left to the library (the runner's -n).

usage: check_cases.py CASES_DIR GOLDEN_DIR EXPECTED_DIR -- RUNNER [ARG...]
"""
import difflib
import pathlib
import subprocess
import sys
import tempfile

BY_DESIGN = "# Differs by design"


def read(path):
    try:
        return path.read_bytes().decode("latin-1")
    except FileNotFoundError:
        return None


def diff(want, got, want_label, got_label):
    lines = difflib.unified_diff(want.splitlines(keepends=True), got.splitlines(keepends=True),
                                 want_label, got_label)
    return "".join(line if line.endswith("\n") else line + "\n" for line in lines)


def run(runner, options, cases, out_dir):
    if not cases:
        return True
    done = subprocess.run(runner + options + ["-o", str(out_dir)] + [str(c) for c in cases])
    return done.returncode == 0


def main(argv):
    if len(argv) < 6 or argv[4] != "--":
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 64
    cases_dir, golden_dir, expected_dir = (pathlib.Path(a) for a in argv[1:4])
    runner = argv[5:]
    cases = sorted(cases_dir.glob("*.case"))
    by_design = [c for c in cases if c.read_text("latin-1").startswith(BY_DESIGN)]
    same = [c for c in cases if c not in by_design]
    problems = []

    # Recorded outputs must belong to a case, and the library's own outputs to a case that
    # says it differs (expected/ also holds outputs for cases kept elsewhere, by other names).
    names = {c.stem for c in cases}
    problems += [f"{g}: no case {g.stem}.case" for g in sorted(golden_dir.glob("*.out"))
                 if g.stem not in names]
    problems += [f"{e}: {e.stem}.case does not say it differs by design"
                 for e in sorted(expected_dir.glob("*.out")) if e.stem in {c.stem for c in same}]

    with tempfile.TemporaryDirectory() as tmp:
        windows_form, own_form = pathlib.Path(tmp, "windows"), pathlib.Path(tmp, "own")
        windows_form.mkdir()
        own_form.mkdir()
        if not run(runner, ["-n"], cases, windows_form) or not run(runner, [], by_design, own_form):
            problems.append("the runner failed (see above)")
        for case in cases:
            name = case.stem
            golden = read(golden_dir / f"{name}.out")
            got = read(windows_form / f"{name}.out")
            if got is None:
                continue
            if golden is None:
                problems.append(f"{name}: no recorded output {golden_dir / (name + '.out')}")
                continue
            if case in same:
                if got != golden:
                    sys.stdout.write(diff(golden, got, f"windows/{name}", f"library/{name}"))
                    problems.append(f"{name}: differs from Windows")
                continue
            if got == golden:
                problems.append(f"{name}: gives Windows' output, but says it differs by design")
                continue
            expected = read(expected_dir / f"{name}.out")
            own = read(own_form / f"{name}.out")
            if expected is None:
                problems.append(f"{name}: no expected output {expected_dir / (name + '.out')}")
            elif own != expected:
                sys.stdout.write(diff(expected, own or "", f"expected/{name}", f"library/{name}"))
                problems.append(f"{name}: differs from its expected output")

    for problem in problems:
        print("FAIL", problem)
    print(f"{len(same)} cases as on Windows, {len(by_design)} that differ by design: "
          + ("all as recorded" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
