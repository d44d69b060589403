#!/usr/bin/env bash
# wine-run.sh 32|64 program.exe [args...]
# Runs a Windows program under Wine in the kit's private test prefix ($KIT_WINEPREFIX, or
# build/wineprefix). The prefix is created once
# (about two minutes) and shared by every test; a lock keeps parallel tests from racing to make it.
#
# Under the same lock the prefix's server is started, once, before any test program: Debian's
# wineserver wrapper runs it with -p0, so that each server ends the moment its last program does and
# the next program starts a new one. With ctest -j, tests then start and stop servers at the same
# time, and a program (or one it starts) can meet a server that is ending or a session that is still
# starting its system processes: it fails at once, never having run (seen on a fresh machine as a
# case whose img-console.exe never printed). One server for the whole run, kept for a minute after
# its last program (test.sh ends it), leaves no such moment.
set -euo pipefail
bits=$1; shift
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${KIT_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
# Wine names files on the Linux side in the locale's character set: without a UTF-8 locale, a file
# or folder name outside ASCII (as the console's tests use) cannot be made at all.
case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.kit-ready" ]; then
    rm -rf "$WINEPREFIX"
    echo "wine-run: creating the test prefix $WINEPREFIX (once)" >&2
    WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
    WINEDEBUG=-all /usr/lib/wine/wineserver -w || true
    [ -d "$WINEPREFIX/drive_c/windows/syswow64" ] || { echo "wine-run: prefix creation failed" >&2; exit 1; }
    # The first 32-bit program of a prefix finishes setting it up for 32-bit programs: that too
    # happens here, before any test runs.
    WINEDEBUG=-all /usr/lib/wine/wine cmd /c exit >/dev/null 2>&1 || true
    WINEDEBUG=-all /usr/lib/wine/wineserver -w || true
    touch "$WINEPREFIX/.kit-ready"
  fi
  # Starts the server unless one is running (then it ends at once with status 2); it is ready when
  # the command returns. What it starts must hold neither the lock's descriptor (it would keep the
  # lock) nor a test's output (ctest would wait for that test until the server ends).
  if WINEDEBUG=-all /usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    # A new session: its system processes (services, devices) start with its first program and
    # live as long as the server. Started here, they hold none of a test's output streams.
    WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  elif [ $? != 2 ]; then
    echo "wine-run: the Wine server did not start" >&2
    exit 1
  fi
) 9>"$WINEPREFIX.lock"
if [ "$bits" = 64 ]; then
  loader=/usr/lib/wine/wine64
else
  loader=/usr/lib/wine/wine
fi
# KIT_WINE_EXEC=1: the program takes this script's place (and its process id), with its output as
# it is, for a test that stops or kills it.
if [ "${KIT_WINE_EXEC:-}" = 1 ]; then
  exec "$loader" "$@"
fi
# A Wine process that dies (under emulation, say, with "wine client error") may still end with
# exit code 0. A test program that began a GoogleTest run must therefore also have printed the
# run's closing summary; otherwise the run did not finish and counts as failed.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
set +e
"$loader" "$@" | tee "$out"
status=${PIPESTATUS[0]}
set -e
if [ "$status" = 0 ] && grep -q '^\[==========\] Running ' "$out" &&
   ! grep -q '^\[==========\] .* ran\.' "$out"; then
  echo "wine-run: the test program ended before the end of its test run" >&2
  status=1
fi
exit "$status"
