#!/usr/bin/python3
"""Compares the shared library's exported symbols with the ZV_EXPORT
declarations of the public headers, both ways: nothing but a declared zv_
function leaves the library, and every declared one does.
Usage: check_exports.py LIBRARY INCLUDE_DIR"""
import glob
import os
import re
import subprocess
import sys

DECLARED = re.compile(r"\bZV_EXPORT\b[^;{]*?\b(zv_\w+)\s*\(", re.S)


def main(library, include_dir):
    nm = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True)
    if nm.returncode != 0:
        print(f"nm failed on {library}: {nm.stderr.strip()}")
        return 1
    exported = {line.split()[-1] for line in nm.stdout.splitlines() if len(line.split()) >= 3}
    declared = set()
    for header in glob.glob(os.path.join(include_dir, "zavrona", "*.h")):
        with open(header, encoding="utf-8") as f:
            text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
        declared |= {m.group(1) for m in DECLARED.finditer(text)}
    faults = [f"exported but not declared ZV_EXPORT in a public header: {s}"
              for s in sorted(exported - declared)]
    faults += [f"declared ZV_EXPORT but not exported: {s}" for s in sorted(declared - exported)]
    for fault in faults:
        print(fault)
    print(f"exports: {len(exported)} exported, {len(declared)} declared, {len(faults)} faults")
    return 1 if faults or not declared else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
