#!/usr/bin/env python3
"""player_zip_test.py <dist folder> <scratch folder>

The player zip, made from the real dist/ (the Windows builds done): exactly the listed files, at
their places in the game folder, each byte for byte the one in dist/, the programs real Windows
images, and the kit's manual README.md as it stands in the project folder. Then on a made-up dist/
full of build leftovers: none of them gets in, and a missing program or manual leaves no zip
behind."""
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "player_zip.py")
MANUAL = os.path.join(os.path.dirname(HERE), "README.md")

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


def make(dist, out, manual=None):
    extra = ["--manual", manual] if manual else []
    return subprocess.run([sys.executable, MAKER, "--dist", dist, "--out", out] + extra,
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
        check(sorted(names) == sorted(list(places) + ["README.md"]),
              "%s holds %s, expected %s and README.md" % (path, sorted(names), sorted(places)))
        if "README.md" in names:
            with open(MANUAL, "rb") as f:
                check(z.read("README.md") == f.read(), "%s: README.md is not the kit's manual" % path)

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
    # The players' text ends by naming the manual the zip holds.
    with open(os.path.join(dist, "README-players.txt"), "rb") as f:
        check(f.read().rstrip().endswith(b"The full manual is the kit's README.md."),
              "README-players.txt does not end by naming the manual")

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

    # The manual missing: an error naming it, and no zip.
    out = os.path.join(scratch, "no-manual.zip")
    run = make(fake, out, os.path.join(scratch, "README.md"))
    check(run.returncode != 0 and "README.md" in run.stderr,
          "a missing README.md was not reported: %r" % run.stderr)
    check(not os.path.exists(out) and not os.path.exists(out + ".part"),
          "a zip was left behind without README.md")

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
