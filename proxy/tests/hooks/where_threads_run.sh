#!/usr/bin/env bash
# where_threads_run.sh <command...>
# Runs a 32-bit Wine test whose threads run at the same time, where they can: on a machine whose
# kernel runs 32-bit code itself. Under qemu's user-mode emulator the threads of a 32-bit Wine
# process share one descriptor table, so a second thread swaps the first one's thread block
# under it and the process fails whatever it runs ("wine client error: ... Bad file
# descriptor" as soon as two threads open files). There the test is skipped (exit 77), saying so.
set -euo pipefail
entry=/proc/sys/fs/binfmt_misc/qemu-i386
if [ -e "$entry" ] && grep -qx enabled "$entry"; then
  echo "SKIPPED: 32-bit programs run under qemu's user-mode emulator here, where two threads of a"
  echo "32-bit Wine process cannot run at once; this test runs where the kernel runs 32-bit code."
  exit 77
fi
exec "$@"
