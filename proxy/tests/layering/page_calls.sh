#!/usr/bin/env bash
# page_calls.sh <kit folder>
# The DLLs' page allocations and protection changes go through the platform layer: no source of
# proxy/, plugin/ or patchlayer/ outside patchlayer/platform/ (tests and fuzzers left out) names a
# system call that allocates, frees or protects pages, be it called, taken by address or looked up
# by its name. Comments do not count. Prints each place found, then one line with all of them.
set -euo pipefail
cd "$1"

calls='VirtualAlloc|VirtualAllocEx|VirtualAlloc2|VirtualAllocExNuma|VirtualFree|VirtualFreeEx'
calls+='|VirtualProtect|VirtualProtectEx|VirtualLock|VirtualUnlock'
calls+='|NtAllocateVirtualMemory|NtFreeVirtualMemory|NtProtectVirtualMemory'
calls+='|ZwAllocateVirtualMemory|ZwFreeVirtualMemory|ZwProtectVirtualMemory'
calls+='|mmap|mmap64|mmap2|munmap|mremap|mprotect|pkey_mprotect'

found=()
for folder in proxy plugin patchlayer; do
  [ -d "$folder" ] || continue
  while IFS= read -r file; do
    # Block comments and line comments out, line numbers kept.
    while IFS=: read -r line text; do
      found+=("$file:$line")
      echo "  $file:$line: $text"
    done < <(perl -0pe 's{/\*.*?\*/}{$& =~ s/[^\n]//gr}gse; s{//[^\n]*}{}g' "$file" |
               grep -nE "(^|[^A-Za-z0-9_])($calls)([^A-Za-z0-9_]|\$)" || true)
  done < <(find "$folder" \( -name tests -o -name fuzz \) -prune -o -path patchlayer/platform -prune -o \
                 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.inc' \) -print | sort)
done

if [ ${#found[@]} -gt 0 ]; then
  joined=$(printf '%s, ' "${found[@]}")
  echo "FAIL: ${#found[@]} page allocation or protection calls outside patchlayer/platform/: ${joined%, }."
  exit 1
fi
echo "PASS: every page allocation and protection call lies in patchlayer/platform/"
