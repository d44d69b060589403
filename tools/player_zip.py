#!/usr/bin/env python3
"""player_zip.py [--dist DIR] [--manual README.md] [--out FILE.zip]

Packs what a player downloads: the Windows programs, the sample settings files, README-players.txt
and the kit's manual (README.md, from the project folder unless --manual names another), laid out
as they go into the game folder (the console tools in a folder of their own, tools\\). Default:
dist/ridgemark-kit-<version>.zip, the version taken from the top CMakeLists.txt. Exits 1, leaving
no zip behind, when a required file is missing."""
import argparse
import os
import re
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (file in dist/, place in the zip, required). Only these files go in, whatever else dist/ holds.
CONTENTS = [
    ("README-players.txt", "README-players.txt", True),
    ("d3d9.dll", "d3d9.dll", True),
    ("brevanth.ini", "brevanth.ini", True),
    ("saloader.ini", "saloader.ini", True),
    ("tolvane-plugin.dll", "tolvane-plugin.dll", True),
    ("saex.dat", "saex.dat", True),
    ("extras.ipl", "extras.ipl", True),
    ("img-console.exe", "tools/img-console.exe", True),
    ("brevanth-check.exe", "tools/brevanth-check.exe", True),
]


def kit_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"^project\(\S+\s+VERSION\s+([0-9.]+)", f.read(), re.M)
    if not m:
        raise SystemExit("player_zip: no version in CMakeLists.txt's project()")
    return m.group(1)


# The manual README-players.txt ends by naming: not built, so taken from the project folder.
MANUAL = ("README.md", "README.md")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", default=os.path.join(ROOT, "dist"))
    parser.add_argument("--manual", default=os.path.join(ROOT, MANUAL[0]))
    parser.add_argument("--out")
    args = parser.parse_args()
    out = args.out or os.path.join(args.dist, "ridgemark-kit-%s.zip" % kit_version())

    missing = [name for name, _, required in CONTENTS
               if required and not os.path.isfile(os.path.join(args.dist, name))]
    if not os.path.isfile(args.manual):
        missing.append(args.manual)
    if missing:
        print("player_zip: missing in %s: %s" % (args.dist, ", ".join(missing)), file=sys.stderr)
        return 1
    # Written beside the target and renamed at the end: never a half-written zip under its name.
    partial = out + ".part"
    try:
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as z:
            for name, place, _ in CONTENTS:
                source = os.path.join(args.dist, name)
                if os.path.isfile(source):
                    z.write(source, place)
            z.write(args.manual, MANUAL[1])
        os.replace(partial, out)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    print("player_zip: %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
