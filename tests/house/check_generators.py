#!/usr/bin/python3
"""Re-runs every committed generator of known answers and compares what it
prints with the fixture committed beside it. A generator with no fixture of
its own names the test source that quotes its values. Needs python3 with
python3-cryptography (Debian's /usr/bin/python3)."""
import os
import re
import subprocess
import sys

# generator -> ("file", fixture) compared whole, or ("quoted", test source)
# in which every value the generator prints must stand.
GENERATORS = {
    "shared/letters/tests/make_letter_vectors.py": ("file", "shared/letters/tests/letter_vectors.txt"),
    "core/zv-bindings/tests/fixtures/make_blob_fixture.py": ("file", "core/zv-bindings/tests/fixtures/blobs.json"),
    "core/zv-entropy/tests/fixtures/hmac_drbg_values.py": ("file", "core/zv-entropy/tests/fixtures/hmac_drbg_values.txt"),
    "core/zv-names/tests/make_name_vectors.py": ("quoted", "core/zv-names/tests/names_test.cpp"),
    "core/zv-postman/tests/fixtures/make_erasure_vectors.py": ("file", "core/zv-postman/tests/fixtures/erasure_vectors.txt"),
}
HEX = re.compile(r"\b[0-9a-f]{16,}\b")


def main(root):
    faults = []
    found = set()
    for here, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d != "build" and not d.startswith(".")]
        found |= {os.path.relpath(os.path.join(here, n), root) for n in names if n.endswith(".py")}
    generators = {f for f in found if not f.startswith("tests/house/")}
    for f in sorted(generators - set(GENERATORS)):
        faults.append(f"{f}: a Python script this check does not know; add it to GENERATORS")
    for script, (kind, fixture) in sorted(GENERATORS.items()):
        run = subprocess.run([sys.executable, script], cwd=root, capture_output=True, text=True)
        if run.returncode != 0:
            faults.append(f"{script}: exited {run.returncode}: {run.stderr.strip()[-300:]}")
            continue
        with open(os.path.join(root, fixture), encoding="utf-8") as f:
            committed = f.read()
        if kind == "file":
            if run.stdout != committed:
                faults.append(f"{script}: output differs from {fixture}")
        else:
            # Long literals are split over lines: join adjacent string pieces.
            joined = re.sub(r'"\s*"', "", committed)
            values = HEX.findall(run.stdout)
            missing = [v for v in values if v not in joined]
            if not values or missing:
                faults.append(f"{script}: {len(missing)} of {len(values)} values not in {fixture}")
    for fault in faults:
        print(fault)
    print(f"generators: {len(GENERATORS)} re-run, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
