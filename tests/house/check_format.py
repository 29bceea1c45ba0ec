#!/usr/bin/python3
"""Fails when a C or C++ file of the tree is not as `clang-format` (style in
the root's .clang-format) would write it. Usage: check_format.py ROOT [CLANG_FORMAT]"""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from house import pending, report, source_files


def main(root, clang_format):
    files = source_files(root)

    def check(f):
        run = subprocess.run([clang_format, "--dry-run", "-Werror", f], cwd=root,
                             capture_output=True, text=True)
        if run.returncode == 0:
            return None
        first = next((l for l in run.stderr.splitlines() if "error" in l), run.stderr[:200])
        return (f, f"{f}: not formatted ({first.strip()})")

    with ThreadPoolExecutor(max_workers=4) as pool:
        faults = [r for r in pool.map(check, files) if r]
    waiting = pending(os.path.join(os.path.dirname(os.path.abspath(__file__)), "format_pending.txt"))
    return report("clang-format", faults, waiting, f"{len(files)} files read")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else ".",
                  sys.argv[2] if len(sys.argv) > 2 else "clang-format"))
