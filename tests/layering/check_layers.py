#!/usr/bin/env python3
"""Fails when a source file includes a folder its own folder may not use.

    check_layers.py [--root DIR] [--layers FILE]

Reads the allowed edges from FILE (default DIR/docs/layers.txt), then every
#include "..." of the C and C++ files under the folders it lists. Prints one
line per fault and exits 1 when there is any, 0 otherwise.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".ipp")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
# Tests may include anything.
UNCHECKED_FOLDERS = {"tests"}


def read_layers(path):
    """Returns ({folder: set of folders it may include}, [faults])."""
    allowed, order, faults = {}, [], []
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            folder, colon, uses = line.partition(":")
            folder = folder.strip()
            if not colon or not folder or folder in allowed:
                faults.append(f"{path}:{number}: expected one line 'FOLDER: FOLDERS...' per folder")
                continue
            allowed[folder] = set(uses.split())
            order.append(folder)
    for index, folder in enumerate(order):
        for used in sorted(allowed[folder]):
            if used not in allowed:
                faults.append(f"{path}: {folder} may include {used}, which has no line")
            elif order.index(used) <= index:
                faults.append(f"{path}: {folder} may include {used}, which is not below it")
    return allowed, faults


def is_build_folder(path):
    """A build's output, or a copy of the tree made for building a package
    (build-deb/), which holds no sources of ours."""
    name = os.path.basename(path)
    return (os.path.exists(os.path.join(path, "CMakeCache.txt"))
            or name.startswith("build") or name == "dist")


def unlisted_source_folders(root, allowed):
    """Top-level folders with sources that the list does not cover."""
    found = []
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if (name.startswith(".") or name in allowed or name in UNCHECKED_FOLDERS
                or not os.path.isdir(path) or is_build_folder(path)):
            continue
        if any(f.endswith(SOURCE_SUFFIXES) for _, _, files in os.walk(path) for f in files):
            found.append(name)
    return found


def source_files(root, folder):
    for directory, subfolders, files in os.walk(os.path.join(root, folder)):
        subfolders[:] = [d for d in subfolders if not is_build_folder(os.path.join(directory, d))]
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


def included_folder(root, including, target):
    """The top-level folder an include names: relative to the including file
    when it is there (or spelled "./", "../"), else to the source root."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target))
    if os.path.exists(beside) or target.startswith(".") or "/" not in target:
        path = os.path.relpath(beside, root)
    else:
        path = os.path.normpath(target)
    return path.split(os.sep)[0]


def check(root, layers_path):
    allowed, faults = read_layers(layers_path)
    for folder in unlisted_source_folders(root, allowed):
        faults.append(f"{folder}/: has sources but no line in {layers_path}")
    for folder in allowed:
        for path in source_files(root, folder):
            with open(path, encoding="utf-8", errors="replace") as text:
                source = text.read()
            for match in INCLUDE.finditer(source):
                used = included_folder(root, path, match.group(1))
                if used == folder or used in allowed[folder]:
                    continue
                line = source.count("\n", 0, match.start()) + 1
                where = f"{os.path.relpath(path, root)}:{line}"
                why = "a folder outside the sources" if used == ".." else f"{used}/, not allowed for {folder}/"
                faults.append(f'{where}: includes "{match.group(1)}": {why}')
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--layers")
    args = parser.parse_args()
    faults = check(args.root, args.layers or os.path.join(args.root, "docs", "layers.txt"))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
