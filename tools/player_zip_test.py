#!/usr/bin/env python3
"""player_zip_test.py <dist folder> <scratch folder>

The player zip, made from the real dist/ (the Windows builds done): exactly the listed files, at
their places in the game folder, each byte for byte the one in dist/, the programs real Windows
images. Then on a made-up dist/ full of build leftovers: none of them gets in, and a missing
program leaves no zip behind."""
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "player_zip.py")

GAME_FOLDER = ["README-players.txt", "d3d9.dll", "brevanth.ini", "saloader.ini",
               "tolvane-plugin.dll", "saex.dat", "extras.ipl"]
TOOLS = ["img-console.exe", "brevanth-check.exe"]
OPTIONAL_TOOLS = []
PROGRAMS = {"d3d9.dll", "tolvane-plugin.dll", "img-console.exe", "brevanth-check.exe"}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def make(dist, out):
    return subprocess.run([sys.executable, MAKER, "--dist", dist, "--out", out],
                          capture_output=True, text=True)


def expected_places(dist):
    places = {name: name for name in GAME_FOLDER}
    for name in TOOLS + [t for t in OPTIONAL_TOOLS if os.path.isfile(os.path.join(dist, t))]:
        places["tools/" + name] = name
    return places


def check_zip(path, dist):
    with zipfile.ZipFile(path) as z:
        check(z.testzip() is None, "%s: a member is damaged" % path)
        names = z.namelist()
        places = expected_places(dist)
        check(sorted(names) == sorted(places),
              "%s holds %s, expected %s" % (path, sorted(names), sorted(places)))
        for place, name in places.items():
            if place not in names:
                continue
            data = z.read(place)
            with open(os.path.join(dist, name), "rb") as f:
                check(data == f.read(), "%s: %s differs from dist/%s" % (path, place, name))
            if name in PROGRAMS:
                check(data[:2] == b"MZ", "%s: %s is not a Windows program" % (path, place))


def main():
    dist, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)

    # The real dist/.
    out = os.path.join(scratch, "real.zip")
    run = make(dist, out)
    check(run.returncode == 0, "making the zip from %s failed: %s" % (dist, run.stderr.strip()))
    if run.returncode == 0:
        check_zip(out, dist)

    # A dist/ with leftovers of a build beside the files that belong in the zip.
    fake = os.path.join(scratch, "dist")
    os.makedirs(os.path.join(fake, "obj"))
    for name in GAME_FOLDER + TOOLS:
        with open(os.path.join(fake, name), "wb") as f:
            f.write((b"MZ" if name in PROGRAMS else b"") + name.encode())
    for junk in ["img-console", "d3d9.dll.bak", "tolvane-plugin.dll.a", "build.log", "x.img",
                 "ridgemark-kit-0.9.0.zip", "Thumbs.db", "obj/lifecycle.o"]:
        with open(os.path.join(fake, junk), "wb") as f:
            f.write(b"junk")
    out = os.path.join(scratch, "fake.zip")
    run = make(fake, out)
    check(run.returncode == 0, "making the zip from leftovers failed: %s" % run.stderr.strip())
    if run.returncode == 0:
        check_zip(out, fake)

    # A required program missing: an error naming it, and no zip, not even a partial one.
    os.remove(os.path.join(fake, "tolvane-plugin.dll"))
    out = os.path.join(scratch, "missing.zip")
    run = make(fake, out)
    check(run.returncode != 0 and "tolvane-plugin.dll" in run.stderr,
          "a missing tolvane-plugin.dll was not reported: %r" % run.stderr)
    check(not os.path.exists(out) and not os.path.exists(out + ".part"),
          "a zip was left behind without tolvane-plugin.dll")

    print("player zip: %s" % ("FAILED" if failures else "layout as expected"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
