#!/usr/bin/env bash
# other_path_wine.sh <wine-run.sh> <img-console.exe>
# img-console.exe under Wine, killed in the middle of a change of an archive opened by one path, and
# started again on the same archive by another path: it must find the interrupted change's journal,
# undo the change and leave every entry's bytes as they were. The paths: a second drive letter that
# stands for the archive's folder (Wine's drive letters are symbolic links in $WINEPREFIX/dosdevices,
# as a drive letter mapped to a folder is on Windows), a symbolic link to the archive file, and the
# archive's own path. The change is a rebuild in place of a 160 MB archive (the entries behind a
# hole move down), killed once its journal is there and the archive's entries have begun to change.
set -euo pipefail
wine_run=$(realpath "$1")
program=$(realpath "$2")
# The prefix wine-run.sh runs the programs in: its drive letters are ours to add to.
prefix=${KIT_WINEPREFIX:-$(cd "$(dirname "$wine_run")/.." && pwd)/build/wineprefix}
work=$(mktemp -d)
drive=""
pid=""
cleanup() {
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  [ -z "$drive" ] || rm -f "$prefix/dosdevices/$drive:"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $1"; exit 1; }

# The prefix and its server, as every Wine test has them.
"$wine_run" 64 cmd /c exit >/dev/null 2>&1 || fail "Wine did not start"

cd "$work"
mkdir game
# A free drive letter for the game folder, taken in one step (ln fails where the letter is in use).
for letter in q r s t u v w x y; do
  if ln -s "$work/game" "$prefix/dosdevices/$letter:" 2>/dev/null; then
    drive=$letter
    break
  fi
done
[ -n "$drive" ] || fail "no free drive letter in $prefix/dosdevices"
ln -s game/gta3.img link.img

# 4,000 entries of 40 KB; behind the first 2,200 lie 64 free sectors, so a rebuild moves the other
# 1,800 down, in place (less than half of the archive moves).
python3 - pristine.img <<'PY'
import struct, sys
n, sectors, keep, hole = 4000, 20, 2200, 64
dir_sectors = (8 + 32 * n + 2047) // 2048
with open(sys.argv[1], 'wb') as f:
    f.write(b'VER2' + struct.pack('<I', n))
    at = dir_sectors
    places = []
    for i in range(n):
        if i == keep:
            at += hole
        places.append(at)
        f.write(struct.pack('<IHH', at, sectors, 0) + ('e%05d.dff' % i).encode().ljust(24, b'\0'))
        at += sectors
    for i, at in enumerate(places):
        f.seek(at * 2048)
        f.write(bytes((i * 7 + k) & 0xFF for k in range(256)) * (sectors * 8))
PY

# True when the archive holds the directory and every entry's bytes of the pristine one, at the same
# length (what room that held nothing holds may differ: a change writes there without saving it).
same_entries() {
  python3 - pristine.img game/gta3.img <<'PY'
import struct, sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
n = struct.unpack_from('<I', a, 4)[0]
same = len(a) == len(b) and a[:8 + 32 * n] == b[:8 + 32 * n]
for i in range(n if same else 0):
    at, sectors = struct.unpack_from('<IH', a, 8 + 32 * i)
    same = same and a[at * 2048:(at + sectors) * 2048] == b[at * 2048:(at + sectors) * 2048]
sys.exit(0 if same else 1)
PY
}

# Runs img-console.exe on a script in the background and kills it once the change has begun: the
# journal is there and the archive's entries are no longer what they were. True when it was killed
# so.
interrupt() {
  local script=$1
  cp pristine.img game/gta3.img
  KIT_WINE_EXEC=1 "$wine_run" 64 "$program" -script "$script" > interrupted.out 2>&1 &
  pid=$!
  local turns=0
  while kill -0 "$pid" 2>/dev/null && [ $turns -lt 12000 ]; do
    turns=$((turns + 1))
    if [ -e game/gta3.img.journal ]; then
      # Held still while it is looked at: killed only once the archive has changed.
      kill -STOP "$pid" 2>/dev/null || break
      if [ -e game/gta3.img.journal ] && ! same_entries; then
        kill -9 "$pid"
        wait "$pid" 2>/dev/null || true
        pid=""
        return 0
      fi
      kill -CONT "$pid" 2>/dev/null || break
    fi
    sleep 0.005
  done
  wait "$pid" 2>/dev/null || true
  pid=""
  return 1
}

# Opens the archive by another path after the kill: the change is undone, the archive is as it was.
recover() {
  local what=$1 path=$2
  printf -- '-open "%s"\n-close\n' "$path" > recover.txt
  set +e
  "$wine_run" 64 "$program" -script recover.txt > recover.out 2>&1
  local status=$?
  set -e
  cat recover.out
  grep -q "Warning: The archive's last change was interrupted; it has been undone." recover.out ||
    fail "$what: the interrupted change was not undone"
  [ "$status" = 0 ] || fail "$what: exit code $status"
  same_entries || fail "$what: the archive's entries are not as they were before the change"
  [ ! -e game/gta3.img.journal ] || fail "$what: the journal is still there"
  [ ! -e link.img.journal ] || fail "$what: a journal beside the link"
  [ -L link.img ] || fail "$what: the link is no longer a link"
}

run_case() {
  local what=$1 changed=$2 opened=$3 attempt
  printf -- '-open "%s"\n-rebuild\n-close\n' "$changed" > change.txt
  for attempt in 1 2 3 4 5; do
    if interrupt change.txt; then
      [ -e game/gta3.img.journal ] || fail "$what: no journal beside the archive's file"
      [ ! -e link.img.journal ] || fail "$what: the journal went beside the link"
      recover "$what" "$opened"
      echo "ok: $what"
      return 0
    fi
    echo "$what: the rebuild ended before it could be interrupted (attempt $attempt)"
    cat interrupted.out
  done
  fail "$what: the rebuild was never caught in the middle"
}

run_case "changed through drive $drive:, opened by the folder's own path" "$drive:\\\\gta3.img" "game\\\\gta3.img"
run_case "changed by the archive's own path, opened through a link to it" "game\\\\gta3.img" "link.img"
run_case "changed through a link, opened through drive $drive:" "link.img" "$drive:\\\\gta3.img"
echo "PASS"
