#!/usr/bin/env bash
# check_top_layers.sh <kit folder>
# The arrows between the kit's top-level folders, read from the #include lines of their sources
# (tests, fuzzers and benchmarks left out), against the arrows the kit allows: the offline checker
# (checker/) stands above the proxy, the plug-in, gamedata and the mods sync (modsync, whose plan it
# reports) and names their headers by their path from the top (proxy/limits/dynamic_limits.h), and
# of the proxy only the folders of its tables and checks; nothing includes the checker. Prints the arrows, and each include that breaks the rules.
set -euo pipefail
root=$1
cd "$root"

# from -> the folders (or folder/subfolder) it may include by path, or single headers: of the mods
# sync only its public header.
declare -A allowed=(
  [checker]="gamedata modsync/ModSync.h plugin proxy/check proxy/limits proxy/pools proxy/patch proxy/tweaks patchlayer"
)
tops=()
for d in */; do tops+=("${d%/}"); done
is_top() {
  local t
  for t in "${tops[@]}"; do [ "$t" = "$1" ] && return 0; done
  return 1
}

fail=0
arrows=""
while read -r file; do
  from=${file%%/*}
  dir=$(dirname "$file")
  while read -r included; do
    [ -n "$included" ] || continue
    to=${included%%/*}
    if [ "$from" = checker ]; then
      # The checker's own headers by their name beside it; everything else by its path from the top.
      if [ -e "$dir/$included" ] || [ -e "checker/$included" ]; then continue; fi
      if [ "$to" = "$included" ] || ! is_top "$to" || [ ! -e "$included" ]; then
        echo "FAIL: $file includes \"$included\", which is no header of its own and not named by its path from the top"
        fail=1
        continue
      fi
      ok=0
      for a in ${allowed[checker]}; do
        case "$included" in "$a" | "$a"/*) ok=1 ;; esac
      done
      arrows+="checker ${included%/*}"$'\n'
      if [ $ok = 0 ]; then
        echo "FAIL: $file includes \"$included\": the checker uses only the tables and checks of the other folders (${allowed[checker]})"
        fail=1
      fi
    elif [ "$to" = checker ] && [ -e "$included" -o "$to" != "$included" ]; then
      echo "FAIL: $file includes \"$included\": nothing uses the checker"
      fail=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -path ./build -prune -o \( -path '*/tests' -o -path '*/fuzz' -o -path '*/bench' \) -prune -o \
           -type f \( -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort)

echo "arrows from the checker into the folders below it:"
sort -u <<<"$arrows" | sed '/^$/d; s/ / -> /; s/^/  /'
# A header the checker includes must itself include nothing of the checker's: caught above, as
# every source outside checker/ is read. The checker's own sources are found, so the check ran.
[ -e checker ] || { echo "FAIL: no checker/ folder in $root"; exit 1; }
if [ $fail != 0 ]; then exit 1; fi
echo "PASS: the checker stands above the folders it uses, and nothing uses it"
