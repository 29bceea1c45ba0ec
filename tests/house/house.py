"""What the house checks share: the source tree and its C and C++ files."""
import os
import subprocess

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIP_DIRS = {"build", ".git", "node_modules"}


def source_files(root):
    """Every C or C++ file of the tree, as a path relative to `root`; git's
    list when the tree is a checkout, so that build folders never count."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, text=True, check=True)
        files = [f for f in out.stdout.splitlines()
                 if f.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(root, f))]
        if files:
            return sorted(files)
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for here, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith(".")]
        for n in names:
            if n.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(here, n), root))
    return sorted(found)


def pending(path):
    """Entries of a list of known faults awaiting their mend (one a line, '#'
    starts a comment): reported, but they do not fail the check."""
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as f:
        return {line.split("#", 1)[0].strip() for line in f} - {""}


def report(name, faults, waiting, checked):
    """Prints the faults and answers the exit status: waiting ones do not fail."""
    failing = [f for f in faults if f[0] not in waiting]
    for key, text in faults:
        print(("waiting for its mend: " if key in waiting else "") + text)
    for key in sorted(waiting - {k for k, _ in faults}):
        print(f"mended, remove from the pending list: {key}")
    print(f"{name}: {checked}, {len(failing)} faults, {len(faults) - len(failing)} pending")
    return 1 if failing else 0
