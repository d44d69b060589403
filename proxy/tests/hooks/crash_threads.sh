#!/usr/bin/env bash
# crash_threads.sh <command...>
# Runs a crash case of the hooks host. The proxy reports a crash from a thread of its own; under
# qemu's user-mode emulator two threads of a 32-bit Wine process cannot run at once (see
# where_threads_run.sh), so there the case runs with --one-thread: no thread can start at the
# crash and the crashed thread does the report itself, as the proxy does wherever that happens.
set -euo pipefail
entry=/proc/sys/fs/binfmt_misc/qemu-i386
if [ -e "$entry" ] && grep -qx enabled "$entry"; then
  echo "note: 32-bit programs run under qemu's user-mode emulator here: the crashed thread does the"
  echo "report itself (--one-thread); the report's own thread is checked where the kernel runs 32-bit code."
  exec "$@" --one-thread
fi
exec "$@"
