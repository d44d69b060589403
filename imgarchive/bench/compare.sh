#!/usr/bin/env bash
# compare.sh [build-folder] [work-folder] [case ...]
# Builds the benchmark fixtures and times img-console side by side with the plain tools:
#   import   -importFromDirectory of 20,000 files of 1 to 8 KB into a new version-2 archive,
#            against cat of the same files into a new file, and against cat followed by a flush of
#            its output (sync FILE), which is the same durability; then the same with 40,000 files.
#   rebuild  -rebuild of a 1 GiB archive of 10,000 entries with holes, against the same work done
#            by plain tools: cp to a new file, a flush of it (sync FILE) and mv over the old file.
#   holes    -rebuild of a 1 GiB version-2 archive of 2 MiB entries with one hole: before the last
#            eleven entries (the rebuild moves them in place), or at the start (everything moves:
#            a new file), both against cp + sync + mv of the same archive.
#   replace  -importFromDirectory of 1,000 replacement files of 2 to 20 KB into a version-2
#            archive of 16,000 entries, against cat of the same files into a new file and a flush.
#   mixed    -importFromDirectory of 16,000 files of the sizes the game's archives hold (2 to
#            40 KB, models, dictionaries, collisions and animations mixed) into a new version-2
#            archive, against cat of the same files and a flush; then the same with 32,000.
#   larger   -importFromDirectory of 1,000 of those 16,000 files made 1 to 2 times larger, into a
#            copy of the archive of the 16,000, against the same copy and cat of the new files and
#            a flush.
# Without cases, all of them run. Each run's peak memory is printed beside its time.
# The timer is taken from $BENCH_TIMER (a command that runs "A" and "B" side by side and takes
# "--vs B -- A"); without it, each command runs 5 times under /usr/bin/time.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/release}
work=${2:-${TMPDIR:-/tmp}/imgarchive-compare}
shift $(( $# < 2 ? $# : 2 ))
cases=${*:-import rebuild holes replace mixed larger}
wanted() { case " $cases " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
console=$build/console/img-console
[ -x "$console" ] || { echo "compare.sh: $console not found; build it first (tools/build.sh release)" >&2; exit 2; }
# The commands run inside the work folder: both folders are made absolute first.
console=$(cd "$build" && pwd)/console/img-console
mkdir -p "$work"
work=$(cd "$work" && pwd)
cd "$work"

make_files() {  # make_files folder count [smallest largest]: f000000.dff ... of 1 to 8 KB, or of the
  [ -f "$1/.done" ] && return  # sizes given, then named obj00000.dff, .txd, .col, .ifp in turn
  rm -rf "$1" && mkdir -p "$1"
  python3 - "$1" "$2" "${3:-}" "${4:-}" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
mixed = sys.argv[3] != ""
low, high = (int(sys.argv[3]), int(sys.argv[4])) if mixed else (1024, 8192)
rnd = random.Random(count)
blob = os.urandom(high * 16)
kinds = ["dff", "txd", "col", "ifp"]
for i in range(count):
    size = rnd.randint(low, high)
    start = rnd.randint(0, len(blob) - size)
    name = "obj%05d.%s" % (i, kinds[i % 4]) if mixed else "f%06d.dff" % i
    with open(os.path.join(folder, name), "wb") as f:
        f.write(blob[start:start + size])
PY
  touch "$1/.done"
}

make_big_archive() {  # a 1 GiB version-2 archive of 10,000 entries with holes between them
  [ -f big.img ] && return
  python3 - <<'PY'
import os, random, struct
rnd = random.Random(7)
n = 10000
header = 8 + 32 * n + 32
pos = (header + 2047) // 2048
records, layout = [], []
for i in range(n):
    sectors = rnd.randint(26, 76)          # about 100 KiB on average
    layout.append((pos, sectors))
    records.append(struct.pack("<IHH24s", pos, sectors, 0, b"entry%05d.dff" % i))
    pos += sectors + rnd.choice([0, 0, 1, 3])   # holes
with open("big.img", "wb") as f:
    f.write(b"VER2" + struct.pack("<I", n) + b"".join(records))
    chunk = os.urandom(76 * 2048)
    for off, sectors in layout:
        f.seek(off * 2048)
        f.write(chunk[: sectors * 2048])
    f.truncate(pos * 2048)
PY
}

run_pair() {  # run_pair label commandA commandB
  echo "== $1"
  # A command that fails would be timed all the same: each must succeed once first.
  for c in "$2" "$3"; do
    sh -c "$c" >/dev/null 2>&1 || { echo "compare.sh: this command failed: $c" >&2; exit 1; }
  done
  if [ -n "${BENCH_TIMER:-}" ]; then
    $BENCH_TIMER -n 5 --timeout 900 --vs "$3" -- sh -c "$2"
  else
    for c in "$2" "$3"; do
      echo "-- $c"
      for i in 1 2 3 4 5; do /usr/bin/time -f "%e s %M KB" sh -c "$c" >/dev/null; done
    done
  fi
}

# Every run writes a new file, as a new archive is what the import makes: img-console a new
# archive, cat a new output file. Over an existing file, cat would empty it on opening, and ext4
# starts writing a file emptied that way to the disk when it is closed (its rule for files replaced
# by truncation): the next img-console run would then wait behind cat's data at its own flush. The
# new files are removed, and the disk brought up to date, after each comparison.
fresh="$work/fresh"
settle() { rm -rf "$fresh" && mkdir -p "$fresh" && sync; }
wanted import && for count in 20000 40000; do
  make_files "files$count" "$count"
  # The archive's name is made anew by each run; the script is written beside it.
  import="n=\$(mktemp -u $fresh/import.XXXXXX) && printf -- '-create \"%s.img\" \"2\"\\n-importFromDirectory \"%s\"\\n-exit\\n' \$n $work/files$count > \$n.txt && exec $console -script \$n.txt >/dev/null"
  # cat is given short names from inside the folder: 40,000 full paths overflow one command line.
  settle
  run_pair "import $count files: img-console vs cat" \
    "$import" \
    "sh -c 'cd $work/files$count && exec cat *.dff > \$(mktemp $fresh/cat.XXXXXX)'"
  # img-console puts the archive on the disk before it ends (its change is then complete); the
  # same with cat is cat and a flush of its output.
  settle
  run_pair "import $count files: img-console vs cat + sync FILE" \
    "$import" \
    "sh -c 'cd $work/files$count && f=\$(mktemp $fresh/cat.XXXXXX) && cat *.dff > \$f && exec sync \$f'"
done
settle

if wanted rebuild; then
  make_big_archive
  printf -- '-open "big.img"\n-rebuild\n-exit\n' > rebuild.txt
  run_pair "rebuild 1 GiB: img-console vs cp + sync + mv" \
    "exec $console -script $work/rebuild.txt >/dev/null" \
    "sh -c 'cp $work/big.img $work/big-copy.img && sync $work/big-copy.img && mv $work/big-copy.img $work/big-moved.img'"
  rm -f big-moved.img
fi

make_row_archive() {  # make_row_archive file hole: 512 places of 2 MiB side by side, version 2,
  python3 - "$1" "$2" <<'PY'  # the one numbered `hole` left empty (its entry deleted)
import os, struct, sys
n, sectors, hole = 512, 1024, int(sys.argv[2])
first = (8 + 32 * (n - 1) + 32 + 2047) // 2048
records = [struct.pack("<IHH24s", first + i * sectors, sectors, 0, b"e%03d.dff" % i) for i in range(n) if i != hole]
with open(sys.argv[1], "wb") as f:
    f.write(b"VER2" + struct.pack("<I", n - 1) + b"".join(records))
    f.seek(first * 2048)
    chunk = os.urandom(sectors * 2048)
    for i in range(n):
        f.write(chunk[i:] + chunk[:i])
PY
}

if wanted holes; then
  # Each run rebuilds a copy of its own, made beforehand: the hole is the 12th place from the end
  # (eleven entries of 2 MiB move), or the first place (every entry moves). The copies of one case
  # are made just before it and removed after it, so that they all stay in memory as the archive
  # that cp copies does.
  cat > row-step.sh <<EOF
# row-step.sh end|start: rebuilds the next copy of row-\$1.img
n=\$((\$(cat $work/row-\$1.count) + 1))
echo \$n > $work/row-\$1.count
printf -- '-open "%s"\\n-rebuild\\n-exit\\n' $work/row-\$1-\$n.img > $work/row-\$1.txt
exec $console -script $work/row-\$1.txt >/dev/null
EOF
  for where in end start; do
    make_row_archive "row-$where.img" "$([ $where = end ] && echo 500 || echo 0)"
    for i in 1 2 3 4 5 6 7; do cp "row-$where.img" "row-$where-$i.img"; done
    echo 0 > "row-$where.count"
    sync
    run_pair "rebuild 1 GiB, 511 entries of 2 MiB, $([ $where = end ] && echo "a hole before the last 11" || echo "a hole at the start"): img-console vs cp + sync + mv" \
      "sh $work/row-step.sh $where" \
      "sh -c 'cp $work/row-$where.img $work/row-copy.img && sync $work/row-copy.img && mv $work/row-copy.img $work/row-moved.img'"
    rm -f row-$where*.img row-moved.img
  done
  rm -f row-*.txt row-*.count row-step.sh
fi

if wanted replace; then
  # 16,000 entries of 2 to 20 KB; 1,000 of them get new files of 2 to 20 KB.
  python3 - <<'PY'
import os, random, struct
rnd = random.Random(16000)
n = 16000
first = (8 + 32 * n + 32 + 2047) // 2048
blob = os.urandom(20480 * 8)
sizes = [rnd.randint(2048, 20480) for _ in range(n)]
records, pos = [], first
for i, size in enumerate(sizes):
    sectors = (size + 2047) // 2048
    records.append(struct.pack("<IHH24s", pos, sectors, 0, b"m%05d.dff" % i))
    pos += sectors
with open("models.img", "wb") as f:
    f.write(b"VER2" + struct.pack("<I", n) + b"".join(records))
    f.seek(first * 2048)
    for size in sizes:
        sectors = (size + 2047) // 2048
        start = rnd.randint(0, len(blob) - sectors * 2048)
        f.write(blob[start:start + sectors * 2048])
os.makedirs("replace", exist_ok=True)
for i in rnd.sample(range(n), 1000):
    size = rnd.randint(2048, 20480)
    start = rnd.randint(0, len(blob) - size)
    with open(os.path.join("replace", "m%05d.dff" % i), "wb") as f:
        f.write(blob[start:start + size])
PY
  printf -- '-open "%s"\n-importFromDirectory "%s"\n-exit\n' "$work/models.img" "$work/replace" > replace.txt
  settle
  run_pair "import 1,000 replacements into 16,000 entries: img-console vs cat + sync FILE" \
    "exec $console -script $work/replace.txt" \
    "sh -c 'cd $work/replace && f=\$(mktemp $fresh/cat.XXXXXX) && cat *.dff > \$f && exec sync \$f'"
  rm -rf models.img replace replace.txt "$fresh"
fi

make_mixed() { make_files "$1" "$2" 2048 40960; }  # make_mixed folder count: files of 2 to 40 KB

wanted mixed && for count in 16000 32000; do
  make_mixed "mixed$count" "$count"
  import="n=\$(mktemp -u $fresh/import.XXXXXX) && printf -- '-create \"%s.img\" \"2\"\\n-importFromDirectory \"%s\"\\n-exit\\n' \$n $work/mixed$count > \$n.txt && exec $console -script \$n.txt >/dev/null"
  settle
  run_pair "import $count files of 2-40 KB: img-console vs cat + sync FILE" \
    "$import" \
    "sh -c 'cd $work/mixed$count && f=\$(mktemp $fresh/cat.XXXXXX) && cat obj* > \$f && exec sync \$f'"
done
settle

if wanted larger; then
  make_mixed mixed16000 16000
  printf -- '-create "%s" "2"\n-importFromDirectory "%s"\n-exit\n' "$work/mixed.img" "$work/mixed16000" > mixed.txt
  "$console" -script mixed.txt >/dev/null
  # 1,000 of the files, each 1 to 2 times its size.
  python3 - "$work/mixed16000" "$work/larger" <<'PY'
import os, random, sys
src, folder = sys.argv[1], sys.argv[2]
rnd = random.Random(1000)
os.makedirs(folder, exist_ok=True)
blob = os.urandom(81920 * 4)
for name in rnd.sample(sorted(n for n in os.listdir(src) if n.startswith("obj")), 1000):
    size = os.path.getsize(os.path.join(src, name))
    new = rnd.randint(size, 2 * size)
    start = rnd.randint(0, len(blob) - new)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(blob[start:start + new])
PY
  # Each run replaces them in a copy of its own of the archive, made beforehand (as in the holes
  # case): the copies are not timed.
  cat > larger-step.sh <<STEP
n=\$((\$(cat $work/larger.count) + 1))
echo \$n > $work/larger.count
printf -- '-open "%s"\\n-importFromDirectory "%s"\\n-exit\\n' $work/larger-\$n.img $work/larger > $work/larger.txt
exec $console -script $work/larger.txt >/dev/null
STEP
  for i in 1 2 3 4 5 6 7; do cp mixed.img "larger-$i.img"; done
  echo 0 > larger.count
  settle
  run_pair "import 1,000 replacements 1-2 times larger into 16,000 entries of 2-40 KB: img-console vs cat + sync FILE" \
    "sh $work/larger-step.sh" \
    "sh -c 'cd $work/larger && f=\$(mktemp $fresh/cat.XXXXXX) && cat obj* > \$f && exec sync \$f'"
  rm -rf larger-*.img larger-step.sh larger.count
  rm -rf mixed.img mixed.txt larger larger.txt "$fresh"
fi
