#!/usr/bin/env bash
# check_exports.sh <objdump> <dll>
# The proxy's export table and import list, as the built file has them, against the tables below:
# the game and the system loader see exactly these exports, and nothing but Windows' own DLLs
# has to be present beside the proxy.
set -euo pipefail
objdump=$1
dll=$2

# Ordinal and name of every export, and nothing else.
expected_exports=(
  "1 Direct3DCreate9"
)
# The library name in the export directory, by which the proxy knows a copy of itself.
expected_name="ridgemark-proxy.dll"
# DLLs the proxy may import from: Windows' own.
allowed_imports=(kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll ntdll.dll)

dump=$("$objdump" -p "$dll")
fail=0

if ! grep -q 'file format pei-i386' <<<"$dump"; then
  echo "FAIL: $dll is not a 32-bit Windows image"
  fail=1
fi

# Named exports, as "ordinal name" (the name table gives the index counted from the ordinal base),
# then the number of entries of the address table, which also counts exports without a name.
base=$(awk '/^Ordinal Base/ {print $3}' <<<"$dump")
actual_exports=$(awk -v base="${base:-0}" '
  /^\[Ordinal\/Name Pointer\] Table/ {in_names = 1; next}
  in_names && /^[[:space:]]*$/ {in_names = 0}
  in_names {gsub(/[][]/, " "); print $1 + base, $2}' <<<"$dump")
address_hex=$(awk '/Export Address Table[[:space:]]+[0-9a-f]+$/ {print $NF; exit}' <<<"$dump")
address_entries=$((16#${address_hex:-0}))
expected=$(printf '%s\n' "${expected_exports[@]}")
if [ "$actual_exports" != "$expected" ]; then
  echo "FAIL: exports differ"
  echo "  expected: $(tr '\n' ';' <<<"$expected")"
  echo "  actual:   $(tr '\n' ';' <<<"$actual_exports")"
  fail=1
fi
if [ "${address_entries:-0}" != "${#expected_exports[@]}" ]; then
  echo "FAIL: the export address table has ${address_entries:-no} entries, expected ${#expected_exports[@]}"
  fail=1
fi

actual_name=$(awk '/^Name[[:space:]]+[0-9a-f]+ / {print $3; exit}' <<<"$dump")
if [ "$actual_name" != "$expected_name" ]; then
  echo "FAIL: the export directory names the library '${actual_name}', expected '$expected_name'"
  fail=1
fi

imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump")
if [ -z "$imports" ]; then
  echo "FAIL: no import list found"
  fail=1
fi
for name in $imports; do
  ok=0
  for allowed in "${allowed_imports[@]}"; do
    [ "$name" = "$allowed" ] && ok=1
  done
  if [ $ok = 0 ]; then
    echo "FAIL: imports $name, which is not one of Windows' own DLLs"
    fail=1
  fi
done

[ $fail = 0 ] && echo "exports: $(tr '\n' ';' <<<"$actual_exports") imports: $(tr '\n' ' ' <<<"$imports")"
exit $fail
