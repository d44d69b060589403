#!/usr/bin/env bash
# no_window_no_thread.sh <nm> <library or object...>
# The libraries the proxy's start-up runs the mods sync from, read for the system calls they make:
# none may show a window (the game's start would wait behind it) or start a thread (a 32-bit
# process with a second thread is what some players' systems cannot run at this point). Prints
# every call found and fails when there is one.
set -euo pipefail
nm=$1
shift
pattern='MessageBox|CreateWindow|DialogBox|TaskDialog|CreateThread|CreateRemoteThread|_beginthread|pthread_create|QueueUserWorkItem|CreateThreadpool|CreateTimerQueue|_ZNSt6thread'
found=$(for file in "$@"; do
          "$nm" -u "$file" 2>/dev/null | awk '{print $NF}' | grep -E "$pattern" | sed "s|^|$(basename "$file"): |" || true
        done | sort -u)
if [ -n "$found" ]; then
  echo "FAIL: windows or threads asked for:"
  sed 's/^/  /' <<<"$found"
  exit 1
fi
echo "PASS: no window and no thread in $(for f in "$@"; do basename "$f"; done | tr '\n' ' ')"
