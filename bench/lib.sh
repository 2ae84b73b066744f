# Helpers shared by bench/relumin.sh and bench/segdrape.sh (sourced, not run).

# find_binary PATH: print PATH made absolute, or complain and fail.
find_binary() {
    if [ ! -x "$1" ] || [ -d "$1" ]; then
        echo "no executable at $1 (build first: cmake -S . -B build && cmake --build build)" >&2
        return 1
    fi
    echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}

# input_dir BASE NAME: create BASE/NAME and print its absolute path.
# Generators run only while BASE/NAME/.complete is missing.
input_dir() {
    mkdir -p "$1/$2"
    (cd "$1/$2" && pwd)
}

# now_ns: monotonic-enough wall clock in nanoseconds.
now_ns() { date +%s%N; }

# secs START_NS END_NS: difference in seconds.
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }

# settle: write out what earlier runs left in the page cache before the clock
# starts.  The kernel writes it back in the background, on the same two cores a
# run uses: a program with two threads of its own would be timed against that
# traffic while a one-thread floor is not.
settle() { sync; }

# measure LOG CMD...: run CMD with stdout/stderr to LOG, set M_WALL (s),
# M_RSS (peak resident set, kB) and M_RC (exit status).  Uses GNU time
# (/usr/bin/time, or $BENCH_TIME) for the peak RSS when it is there, else
# Python's getrusage.
measure() {
    local log=$1; shift
    local rssf; rssf=$(mktemp)
    settle
    if [ -x "${BENCH_TIME:-/usr/bin/time}" ]; then
        local t0 t1
        t0=$(now_ns)
        M_RC=0
        "${BENCH_TIME:-/usr/bin/time}" -f %M -o "$rssf" "$@" >"$log" 2>&1 || M_RC=$?
        t1=$(now_ns)
        M_WALL=$(secs "$t0" "$t1")
        M_RSS=$(tail -n 1 "$rssf")
    else
        # No GNU time: getrusage(RUSAGE_CHILDREN) around the one child.
        M_RC=0
        python3 - "$rssf" "$@" >"$log" 2>&1 <<'PY' || M_RC=$?
import resource, subprocess, sys, time
t = time.perf_counter()
rc = subprocess.call(sys.argv[2:])
wall = time.perf_counter() - t
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
with open(sys.argv[1], "w") as f:
    f.write(f"{wall:.3f} {rss}\n")
sys.exit(rc)
PY
        read -r M_WALL M_RSS <"$rssf" || true
    fi
    rm -f "$rssf"
    case $M_RSS in ''|*[!0-9]*) M_RSS=0 ;; esac
    : "${M_WALL:=0}"
}

# time_cmd CMD...: run CMD (output discarded), print elapsed seconds.
time_cmd() {
    local t0 t1
    settle
    t0=$(now_ns)
    "$@" >/dev/null 2>&1
    t1=$(now_ns)
    secs "$t0" "$t1"
}

# median VALUES...: median of the numbers given.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print 0; exit }
        if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# copy_file SRC DST: a plain byte copy (no reflink/sharing of blocks).
copy_file() {
    cp --reflink=never "$1" "$2" 2>/dev/null || cp "$1" "$2"
}

# Every timed command that writes a large file is run twice, OUTPUT removed
# before each, and the faster time counts: programs and floors alike.  On the
# test machines (virtual machines), a command that writes hundreds of MB soon
# after as much was deleted can spend several times as long in the kernel:
# segdrape's grouped run took 1.0 s of system time instead of 0.2 s, nearly all
# of it in the copy into the page cache, with the same user time; a copy took 0.6
# to 1.6 s instead of 0.16 s.  That is not time the command needs, and whichever
# side of a ratio it lands on, it distorts the ratio.

# best_time OUTPUT CMD...: the faster of two timed runs of CMD.
best_time() {
    local out=$1 a b; shift
    rm -f "$out"; a=$(time_cmd "$@")
    rm -f "$out"; b=$(time_cmd "$@")
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (a < b ? a : b) }'
}

# copy_time SRC DST: the faster of two timed copies of SRC to DST.
copy_time() { best_time "$2" copy_file "$1" "$2"; }

# measure_twice OUTPUT LOG CMD...: measure (below) twice; M_WALL is the faster
# wall time, M_RSS the larger peak RSS, M_RC the first failure's status.
measure_twice() {
    local out=$1 log=$2 wall rss; shift 2
    rm -f "$out"; measure "$log" "$@"
    [ "$M_RC" -ne 0 ] && return 0
    wall=$M_WALL rss=$M_RSS
    rm -f "$out"; measure "$log" "$@"
    M_WALL=$(awk -v a="$wall" -v b="$M_WALL" 'BEGIN { printf "%.3f", (a < b ? a : b) }')
    [ "$rss" -gt "$M_RSS" ] && M_RSS=$rss
    return 0
}

# run_bench NAME BINARY RUNS OUTPUT RATIO_MAX RSS_MAX_MB INPUT...
# In the current directory (which holds the INPUT files), run BINARY RUNS
# times.  After each run, time the I/O floor: cat of all INPUT files to
# /dev/null plus a copy of OUTPUT.  Prints one line per run (wall, floor and
# their ratio) and the summary; returns 0 if wall/floor <= RATIO_MAX and the
# peak RSS <= RSS_MAX_MB MiB, 3 if a target is missed, 1 if the program fails.
run_bench() {
    local name=$1 bin=$2 runs=$3 output=$4 rmax=$5 mmax=$6; shift 6
    local walls= rsses= floors= cats= cps= i c p f
    echo "$name: $bin"
    echo "input:   $(for x in "$@"; do printf '%s %s MB  ' "$x" $(($(stat -L -c %s "$x") / 1000000)); done)($runs runs)"
    for i in $(seq 1 "$runs"); do
        rm -f "$output.copy"
        measure_twice "$output" "$name.log" "$bin"
        if [ "$M_RC" -ne 0 ] || [ ! -f "$output" ]; then
            echo "run $i: $name failed (exit $M_RC, $output $([ -f "$output" ] && echo present || echo missing)); last output:" >&2
            tail -n 20 "$name.log" >&2
            return 1
        fi
        c=$(time_cmd cat "$@")
        p=$(copy_time "$output" "$output.copy")
        f=$(awk -v a="$c" -v b="$p" 'BEGIN { printf "%.3f", a + b }')
        echo "run $i: wall $M_WALL s, peak RSS $M_RSS kB, floor $f s (cat $c + copy $p), ratio $(awk -v w="$M_WALL" -v f="$f" 'BEGIN { printf "%.2f", (f > 0 ? w / f : 0) }')"
        walls="$walls $M_WALL" rsses="$rsses $M_RSS" floors="$floors $f" cats="$cats $c" cps="$cps $p"
    done
    echo "output:  $output $(($(stat -c %s "$output") / 1000000)) MB"
    # shellcheck disable=SC2086
    report "$name" "${walls# }" "${rsses# }" "${floors# }" \
        "cat inputs $(median $cats) s + copy $output $(median $cps) s" "$rmax" "$mmax"
}

# report NAME WALLS RSSES FLOORS FLOOR_DETAIL RATIO_MAX RSS_MAX_MB
# (lists are space-separated); prints the summary, returns 0 if both targets
# are met, 3 otherwise.
report() {
    local name=$1 walls=$2 rsses=$3 floors=$4 detail=$5 rmax=$6 mmax=$7
    local w m f
    # shellcheck disable=SC2086
    w=$(median $walls); m=$(median $rsses); f=$(median $floors)
    awk -v name="$name" -v w="$w" -v m="$m" -v f="$f" -v detail="$detail" \
        -v walls="$walls" -v rmax="$rmax" -v mmax="$mmax" 'BEGIN {
        mb = m / 1024
        ratio = (f > 0) ? w / f : 0
        okr = (f > 0 && ratio <= rmax); okm = (mb <= mmax)
        printf "%s wall time   median %.3f s   (runs: %s)\n", name, w, walls
        printf "%s peak RSS    median %.1f MiB   target <= %d MiB   %s\n", name, mb, mmax, okm ? "OK" : "MISSED"
        printf "%s I/O floor   median %.3f s   (%s)\n", name, f, detail
        printf "%s wall/floor  %.2f   target <= %g   %s\n", name, ratio, rmax, okr ? "OK" : "MISSED"
        exit (okr && okm) ? 0 : 3
    }'
}
