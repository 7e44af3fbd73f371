#!/usr/bin/env python3
"""Refuses an #include that runs up the floors.

The sources stand on floors, lowest first (FLOORS below, the one place that orders them). A file may include
its own floor and the floors beneath it, never one above. Every folder of app/, host/ and platform/ belongs to
a floor, so a new folder has to be placed before it builds on anything. Includes are written from the
repository root ("app/services/crypto_service.h"); tests/, bench/, fuzz/ and tools/ stand outside the floors.

Usage: check_floors.py ROOT   (exit 1 and one line per finding when any is found)
       check_floors.py --self-test
"""
import os
import re
import sys
import tempfile

# Lowest first: (name, the folders it holds).
FLOORS = [
    ("platform", ["platform"]),
    ("l10n", ["app/l10n"]),
    ("models", ["app/models"]),
    ("state", ["app/state"]),
    ("services", ["app/services"]),
    ("ui", ["app/ui"]),
    ("features", ["app/features"]),
    ("entry", ["app/entry"]),
    ("host", ["host"]),
]
CHECKED_ROOTS = ("app", "host", "platform")
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def floor_of(path):
    """Index of the floor that holds `path` (a path from the root), or None when no floor does."""
    best, best_len = None, -1
    for index, (_, folders) in enumerate(FLOORS):
        for folder in folders:
            if (path == folder or path.startswith(folder + "/")) and len(folder) > best_len:
                best, best_len = index, len(folder)
    return best


def source_files(root):
    for top in CHECKED_ROOTS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def check_tree(root):
    findings = []
    for path in source_files(root):
        floor = floor_of(path)
        if floor is None:
            findings.append(f"{path}: stands on no floor; place its folder in FLOORS")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for line_no, line in enumerate(f, start=1):
                m = INCLUDE.match(line)
                if not m or m.group(1).split("/", 1)[0] not in CHECKED_ROOTS:
                    continue
                target = m.group(1)
                target_floor = floor_of(target)
                if target_floor is None:
                    findings.append(f"{path}:{line_no}: includes {target}, which stands on no floor")
                elif target_floor > floor:
                    findings.append(f"{path}:{line_no}: includes {target}: {FLOORS[target_floor][0]} stands above "
                                    f"{FLOORS[floor][0]}")
    return findings


# (what the tree shows, its files and their includes, refused)
SELF_TEST = [
    ("each floor on the ones beneath and its own", {
        "platform/core/a.h": [],
        "app/l10n/t.h": ["platform/core/a.h"],
        "app/models/m.h": ["app/l10n/t.h", "platform/core/a.h"],
        "app/services/cloud/c.cpp": ["app/services/s.h", "app/models/m.h"],
        "app/services/s.h": ["app/services/cloud/c.h"],
        "app/features/vault/v.cpp": ["app/features/auth/x.h", "app/ui/parts/p.h", "app/state/st.h"],
        "app/features/auth/x.h": ["app/features/vault/v.h"],
        "host/core/h.cpp": ["platform/core/a.h", "moc_h.cpp", "QWidget"],
    }, False),
    ("models on services", {"app/models/m.cpp": ["app/services/s.h"]}, True),
    ("a service on a feature, in sub-folders", {"app/services/cloud/c.cpp": ["app/features/vault/v.h"]}, True),
    ("a service on a screen part", {"app/services/desktop/k.cpp": ["app/ui/parts/toast.h"]}, True),
    ("state on services", {"app/state/lock.cpp": ["app/services/s.h"]}, True),
    ("the application on the program", {"app/entry/e.cpp": ["host/core/h.h"]}, True),
    ("platform on the application", {"platform/ui/u.cpp": ["app/l10n/t.h"]}, True),
    ("a folder on no floor", {"app/misc/x.cpp": ["platform/core/a.h"]}, True),
    ("an include of a folder on no floor", {"app/features/f.cpp": ["app/misc/x.h"]}, True),
    ("an include inside a line comment", {"app/models/m.cpp": ['// #include "app/services/s.h"']}, False),
]


def write_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            for include in includes:
                f.write(include + "\n" if include.startswith("//") else f'#include "{include}"\n')


def self_test():
    failed = 0
    for what, files, refused in SELF_TEST:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            got = bool(check_tree(root))
        if got != refused:
            print(f"self-test: expected {'refused' if refused else 'accepted'}: {what}")
            failed += 1
    return failed


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(argv) != 2:
        print(__doc__.strip())
        return 2
    findings = check_tree(argv[1])
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
