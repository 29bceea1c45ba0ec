#!/usr/bin/python3
"""Fails when an #include crosses a layer: anything outside the core, its
tests, fuzzers and benchmarks reaching into core internals (only <zavrona/...>
is public); platform/ including the extension layer or an extension; shared/
including libcurl; a program's pipeline (send/, box/) including its views
(ui/). Every new top-level folder is an outside one.

Every quoted include is rooted at the repository root or names a file in the
including file's own folder, so that no header can shadow another; a file the
build generates is named by the path it would have in the tree."""
import os
import re
import sys

from house import pending, report, source_files

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Folders that may use core internals, and folders that hold no extension code.
CORE_SIDE = {"core", "include", "tests", "fuzz", "bench"}
NOT_EXTENSIONS = CORE_SIDE | {"platform", "shared", "cmake", "scripts"}
# The folders of a program that hold its pipeline; the views observe them.
PIPELINES = {"send", "box"}


def is_view(root, top, path, resolved):
    """Whether an include names a file in the program's own ui/ folder."""
    if path.startswith(top + "/ui/") or resolved.startswith(top + "/ui/"):
        return True
    return path.startswith("ui/") and os.path.isfile(os.path.join(root, top, path))


def unrooted(root, f, path):
    """Why a quoted include is not rooted, or None when it is."""
    here = os.path.dirname(f)
    if "/" not in path:
        if os.path.isfile(os.path.join(root, here, path)):
            return None
        return "names no file in its own folder; root it at the repository root"
    if here and os.path.exists(os.path.join(root, here, path)):
        return "resolves inside its own folder; root it at the repository root"
    if os.path.isfile(os.path.join(root, path)):
        return None
    if os.path.isdir(os.path.join(root, os.path.dirname(path))) and path.split("/", 1)[0] != "..":
        return None  # generated into the build tree under its own path
    return "is not rooted at the repository root"


def main(root):
    files = source_files(root)
    core_headers = {os.path.relpath(f, "core") for f in files if f.startswith("core/")}
    top_level = {f.split("/", 1)[0] for f in files if "/" in f}
    extensions = top_level - NOT_EXTENSIONS
    faults = []
    for f in files:
        top = f.split("/", 1)[0] if "/" in f else ""
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as src:
            for number, line in enumerate(src, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                path = m.group(2)
                first = path.split("/", 1)[0]
                close = ">" if m.group(1) == "<" else '"'
                key = f"{f}: {m.group(1)}{path}{close}"
                where = f"{f}:{number}: #include {m.group(1)}{path}{close}"
                if m.group(1) == '"' and (why := unrooted(root, f, path)):
                    faults.append((key, f"{where}: {why}"))
                if top in CORE_SIDE or not top:
                    continue
                resolved = os.path.normpath(os.path.join(os.path.dirname(f), path))
                if path in core_headers or first == "common" or first.startswith("zv-") \
                        or path.startswith("core/") or resolved.startswith("core/"):
                    faults.append((key, f"{where}: core internals; use <zavrona/...>"))
                if top == "platform" and (first == "shared" or first in extensions):
                    faults.append((key, f"{where}: platform/ knows nothing of {first}/"))
                inner = f.split("/")[1] if f.count("/") >= 2 else ""
                if top in extensions and inner in PIPELINES and is_view(root, top, path, resolved):
                    faults.append((key, f"{where}: the pipeline never includes the views"))
                if top == "shared" and first == "curl":
                    faults.append((key, f"{where}: shared/ reaches HTTP through platform/http"))
    waiting = pending(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                   "includes_pending.txt"))
    return report("include layering", faults, waiting, f"{len(files)} files read")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
