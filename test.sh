#!/usr/bin/env bash
# Builds everything and runs every test: native (under AddressSanitizer and UBSan), i386, and the
# Windows programs under Wine. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
tools/build.sh win64 win32 asan i386
# One ctest run over all builds, so that one summary covers every test.
cat > build/CTestTestfile.cmake <<'CT'
subdirs("asan")
subdirs("win64")
subdirs("i386")
subdirs("win32")
CT
# The Wine prefix is made before the tests start (minutes on a fresh machine, more where 32-bit
# code is emulated), so that no test's timeout pays for it.
tools/wine-run.sh 64 cmd /c exit >/dev/null || echo "test.sh: the Wine test prefix could not be made" >&2
status=0
ctest --test-dir build --output-on-failure --timeout 900 -j "${KIT_JOBS:-$(nproc)}" -LE '^(fuzz|bench)$' || status=$?
WINEPREFIX="$PWD/build/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
exit $status
