#!/usr/bin/env bash
# unwritable_wine.sh <wine-run.sh> <img-console.exe>
# img-console.exe under Wine on an archive that no one may write: the Linux file is made immutable
# (chattr +i), which Wine reports to the program as access denied, as Windows does for a file in a
# folder the user may not write. The archive must open for reading (list and export work), a
# change must fail with an error and exit code 1, and the archive's bytes must stay as they were.
# Skipped (exit 77) where files cannot be made immutable (not root, or a file system without the
# attribute).
set -euo pipefail
wine_run=$(realpath "$1")
program=$(realpath "$2")
work=$(mktemp -d)
cleanup() {
  chattr -i "$work/a.img" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
printf 'first entry\n' > one.txt
printf 'second entry, a little longer\n' > two.txt
printf -- '-create "a.img" "2"\n-import "one.txt"\n-import "two.txt"\n-close\n' > make.txt
"$wine_run" 64 "$program" -script make.txt > make.out 2>&1 || { cat make.out; echo "FAIL: the archive was not made"; exit 1; }
if ! chattr +i a.img 2>/dev/null || ( : >> a.img ) 2>/dev/null; then
  echo "SKIPPED: files cannot be made immutable here"
  exit 77
fi
before=$(sha256sum a.img)
printf -- '-open "a.img"\n-list\n-export "two.txt" "out"\n-delete "one.txt"\n-rename "two.txt" "three.txt"\n-close\n' > use.txt
set +e
"$wine_run" 64 "$program" -script use.txt > use.out 2>&1
status=$?
set -e
cat use.out
fail() { echo "FAIL: $1"; exit 1; }
[ "$status" = 1 ] || fail "exit code $status, not 1"
grep -q "Warning: The archive cannot be written; it is open for reading only" use.out || fail "no read-only warning"
grep -q "one.txt" use.out || fail "-list did not list one.txt"
# An entry keeps whole sectors: the export is the file's bytes, then zeros.
size=$(stat -c %s two.txt)
cmp -s -n "$size" out/two.txt two.txt || fail "the exported entry differs from the file imported"
[ -z "$(tail -c +$((size + 1)) out/two.txt | tr -d '\0')" ] || fail "the exported entry's padding is not zeros"
grep -q "Error: Unable to remove file one.txt" use.out || fail "-delete did not fail"
grep -q "Error: Unable to rename file two.txt" use.out || fail "-rename did not fail"
[ "$(sha256sum a.img)" = "$before" ] || fail "the archive changed"
[ ! -e a.img.journal ] || fail "a journal was left beside the archive"
echo "PASS"
