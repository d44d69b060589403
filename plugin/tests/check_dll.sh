#!/usr/bin/env bash
# check_dll.sh <objdump> <dll>: the plug-in is a 32-bit DLL with an empty or absent export table
# that needs no run-time DLL besides Windows' own.
set -euo pipefail
objdump=$1 dll=$2
headers=$("$objdump" -p "$dll")
fail() { echo "check_dll: $*" >&2; exit 1; }
"$objdump" -f "$dll" | grep -q 'file format pei-i386' || fail "not a 32-bit PE file"
sed -n '/^Characteristics/,/^$/p' <<<"$headers" | grep -qx $'\tDLL' || fail "not a DLL"
if grep -q 'There is an export table' <<<"$headers"; then
  counts=$(sed -n '/^Number in:/,/^Table Addresses/p' <<<"$headers" | grep -E 'Table' | grep -v 'Table Addresses' || true)
  [ -n "$counts" ] || fail "cannot read the export counts"
  if grep -vqE '[[:space:]]0+$' <<<"$counts"; then
    echo "$counts" >&2
    fail "the DLL exports symbols"
  fi
  named=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep -c '\[' || true)
  [ "$named" -le 1 ] || fail "the DLL exports named symbols"
fi
imports=$(grep 'DLL Name:' <<<"$headers" | awk '{print tolower($3)}')
for dll_name in $imports; do
  case $dll_name in
    kernel32.dll|user32.dll|msvcrt.dll) ;;
    *) fail "imports $dll_name" ;;
  esac
done
echo "check_dll: 32-bit DLL, no exports, imports: $(echo $imports)"
