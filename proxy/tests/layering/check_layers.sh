#!/usr/bin/env bash
# check_layers.sh <proxy folder>
# The arrows between the proxy's folders, read from the #include lines of their sources (tests
# left out): each arrow must run one way, with no loop through any number of folders. Prints the
# arrows, and the loop when there is one.
set -euo pipefail
root=$1
cd "$root"

folders=()
for d in */; do
  d=${d%/}
  [ "$d" = tests ] || folders+=("$d")
done
is_folder() {
  local f
  for f in "${folders[@]}"; do [ "$f" = "$1" ] && return 0; done
  return 1
}

arrows=$(
  for from in "${folders[@]}"; do
    find "$from" -path '*/tests' -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print |
      while read -r file; do
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
          while read -r included; do
            included=${included#../}
            to=${included%%/*}
            [ "$to" != "$included" ] && [ "$to" != "$from" ] && is_folder "$to" && echo "$from $to"
          done
      done
  done | sort -u
)

echo "arrows between the folders of $root:"
if [ -n "$arrows" ]; then
  sed 's/ / -> /; s/^/  /' <<<"$arrows"
fi
# tsort names the folders of a loop on its error output and fails.
if ! loop=$(tsort <<<"${arrows:-x x}" 2>&1 >/dev/null) || [ -n "$loop" ]; then
  echo "FAIL: the arrows make a loop:"
  sed -n 's/^tsort: //p' <<<"$loop" | sed 's/^/  /'
  exit 1
fi
echo "PASS: every arrow runs one way"
