#!/usr/bin/env bash
# Installs what is missing, builds every program into dist/, packs the player zip
# (dist/ridgemark-kit-<version>.zip), and runs img-console on the bundled example script, which
# creates a small archive from bundled files and prints its unused space.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
tools/build.sh release win64 win32
tools/player_zip.py
echo
./dist/img-console -script examples/build-archive.txt
echo
