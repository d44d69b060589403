#!/usr/bin/env bash
# emulated-tests.sh: runs the 32-bit tests (the i386 build and every test of the win32 build,
# 32-bit Wine included) once more with every 32-bit program going through qemu's user-mode
# emulator, as on a machine whose kernel cannot run 32-bit code itself.
#
# The i386 tests come from build/i386-emulated, the i386 build as an emulating machine makes it:
# its sanitized copies check undefined behaviour only (AddressSanitizer's allocator and
# LeakSanitizer do not work under the emulator; cmake/Kit.cmake says why). The win32 build is the
# one ./test.sh made.
#
# Where tools/setup.sh had to register the emulator, the normal run already was the emulated run
# and nothing is left to do. Where the kernel runs 32-bit code natively, this registers qemu-i386
# with binfmt_misc (flag F: the entry is consulted before the kernel's own ELF loader, so it takes
# over every i386 program), runs the tests, and removes the registration again (or switches it
# back off, if it was there but off). Expects the builds that ./test.sh made.
# Exit status: that of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
entry=/proc/sys/fs/binfmt_misc/qemu-i386

[ -e /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
if [ -e "$entry" ] && grep -qx enabled "$entry"; then
  echo "emulated-tests: 32-bit programs already run under qemu here; the main run covered them"
  exit 0
fi

# The i386 tests to run, built as an emulating machine builds them.
tools/build.sh i386-emulated

before=absent
[ -e "$entry" ] && before=disabled
restore() {
  WINEPREFIX="$root/build/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  if [ "$before" = absent ] && [ -e "$entry" ]; then echo -1 > "$entry"; fi
  if [ "$before" = disabled ] && [ -e "$entry" ]; then echo 0 > "$entry"; fi
}
trap restore EXIT
if [ "$before" = disabled ]; then
  echo 1 > "$entry"
else
  echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    > /proc/sys/fs/binfmt_misc/register
fi

# A wineserver left by a natively run 32-bit Wine must not serve the emulated processes.
WINEPREFIX="$root/build/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true

# Check that the emulator really runs them: a 32-bit process under qemu-i386 is told the machine
# is i686; run natively on an x86-64 kernel, it is told x86_64.
probe=$(mktemp -d)
trap 'rm -rf "$probe"; restore' EXIT
printf '#include <stdio.h>\n#include <sys/utsname.h>\nint main(void){struct utsname u;uname(&u);puts(u.machine);return 0;}\n' > "$probe/probe.c"
gcc -m32 -o "$probe/probe" "$probe/probe.c"
machine=$("$probe/probe")
if [ "$machine" = x86_64 ]; then
  echo "emulated-tests: 32-bit programs still run natively; the emulator did not take over" >&2
  exit 1
fi
echo "emulated-tests: 32-bit programs now run under qemu-i386 (they see machine '$machine')"

# One ctest run over both 32-bit builds, for one summary.
mkdir -p "$probe/run"
printf 'subdirs("%s/build/i386-emulated")\nsubdirs("%s/build/win32")\n' "$root" "$root" > "$probe/run/CTestTestfile.cmake"
ctest --test-dir "$probe/run" --output-on-failure --timeout 900 -j "${KIT_JOBS:-$(nproc)}" -LE '^(fuzz|bench)$'
