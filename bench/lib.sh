# shellcheck shell=bash
# Helpers shared by the bench scripts (sourced by bash, not run).

# The directory of the bench scripts and their programs' sources.
BENCH_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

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

# ---------------------------------------------------------------------------
# What bench/relumin.sh and bench/segdrape.sh share: their options, the inputs
# they generate and keep, the timed runs and floors, and the summary.

# usage_error: prints the usage paragraph of the running script's header
# comment (from its "# usage:" line to the next line that is "#" alone or no
# comment) to stderr, and exits with status 2.
usage_error() {
    awk '/^# usage:/ { on = 1 } on && (!/^#/ || /^#$/) { exit } on' "$0" >&2
    exit 2
}

# bench_options LETTER DEFAULT ARGS...: parses ARGS as
# [-n RUNS] [-d DIR] [-LETTER VALUE] [BINARY]; sets RUNS (default 5), CACHE
# (-d, empty without), SIZE (-LETTER, default DEFAULT) and BINARY_ARG (empty
# without).  RUNS and SIZE must be whole numbers above 0; anything else is a
# usage error (usage_error).
# shellcheck disable=SC2034  # its results are for the script that sources this
bench_options() {
    local letter=$1 opt value OPTIND=1
    SIZE=$2
    shift 2
    RUNS=5 CACHE='' BINARY_ARG=''
    while getopts "n:d:$letter:" opt; do
        case $opt in
            n) RUNS=$OPTARG ;;
            d) CACHE=$OPTARG ;;
            "$letter") SIZE=$OPTARG ;;
            *) usage_error ;;
        esac
    done
    shift $((OPTIND - 1))
    BINARY_ARG=${1:-}
    for value in "$RUNS" "$SIZE"; do
        case $value in ''|*[!0-9]*) usage_error ;; esac
        [ "$value" -gt 0 ] || usage_error
    done
}

# bench_start: makes the scratch directory BENCH_TMP, removed when the
# script exits.
bench_start() {
    BENCH_TMP=$(mktemp -d)
    trap 'rm -rf "$BENCH_TMP"' EXIT
}

# tools: builds the bench programs (gen_dem, gen_segments, record_copy) into
# BENCH_TMP/bin, on the first call only.
tools() {
    [ -x "$BENCH_TMP/bin/record_copy" ] || "$BENCH_HERE/build_gen.sh" "$BENCH_TMP/bin"
}

# cached_input NAME WHAT GENERATOR ARGS...: sets DATA to the input directory
# NAME, under CACHE (-d) or else in the scratch directory, and unless an
# earlier run completed it (DATA/.complete) fills it with the bench program
# GENERATOR, given DATA and ARGS.  WHAT says what is generated.
cached_input() {
    local name=$1 what=$2 generator=$3
    shift 3
    DATA=$(input_dir "${CACHE:-$BENCH_TMP}" "$name")
    [ -f "$DATA/.complete" ] && return 0
    echo "generating $what in $DATA ..."
    tools
    "$BENCH_TMP/bin/$generator" "$DATA" "$@"
    touch "$DATA/.complete"
}

# enter_run_dir FILE...: makes BENCH_TMP/run, holding links to the FILEs of
# DATA, the current directory.
enter_run_dir() {
    local file
    mkdir "$BENCH_TMP/run"
    cd "$BENCH_TMP/run" || exit 1
    for file in "$@"; do ln -s "$DATA/$file" .; done
}

# show_inputs NOTE FILE...: the line naming the input FILEs and their sizes.
show_inputs() {
    local note=$1 file
    shift
    printf 'input:   '
    for file in "$@"; do printf '%s %s MB  ' "$file" $(($(stat -L -c %s "$file") / 1000000)); done
    printf '(%s)\n' "$note"
}

# show_output FILE: the line naming the output FILE and its size.
show_output() { echo "output:  $1 $(($(stat -c %s "$1") / 1000000)) MB"; }

# sum A B: A + B, for seconds.
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }

# ratio A B: A / B to two decimals, 0 when B is not above 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# timed_run WHAT OUTPUT CMD...: measure_twice of CMD, which writes OUTPUT
# (the last floor's copy, OUTPUT.copy, is deleted first).  A run that fails
# or leaves no OUTPUT ends the script with status 1, after the last lines of
# its output.  WHAT names the run in that message.
timed_run() {
    local what=$1 out=$2
    shift 2
    rm -f "$out.copy"
    measure_twice "$out" run.log "$@"
    if [ "$M_RC" -ne 0 ] || [ ! -f "$out" ]; then
        echo "$what failed (exit $M_RC, $out $([ -f "$out" ] && echo present || echo missing)); last output:" >&2
        tail -n 20 run.log >&2
        exit 1
    fi
}

# bulk_floor OUTPUT INPUT...: the I/O floor of a run that read the INPUTs and
# wrote OUTPUT: cat of the INPUTs to /dev/null plus a copy of OUTPUT to
# OUTPUT.copy (copy_time).  Sets FLOOR_CAT, FLOOR_COPY and FLOOR, their sum.
# shellcheck disable=SC2034
bulk_floor() {
    local out=$1
    shift
    FLOOR_CAT=$(time_cmd cat "$@")
    FLOOR_COPY=$(copy_time "$out" "$out.copy")
    FLOOR=$(sum "$FLOOR_CAT" "$FLOOR_COPY")
}

# record_floor OUTPUT: the per-record floor: the faster of two copies of
# OUTPUT to OUTPUT.copy with one write() per record (record_copy).  Sets
# FLOOR_RECORD.
# shellcheck disable=SC2034
record_floor() {
    tools
    FLOOR_RECORD=$(best_time "$1.copy" "$BENCH_TMP/bin/record_copy" "$1" "$1.copy")
}

# The summary: for each way a program was run, a line with its medians, then
# one for each floor it is compared with.  A missed target sets BENCH_MISSED.
BENCH_MISSED=0

# summary_run LABEL WALLS RSSES RSS_MAX: the median wall time (s) and peak
# RSS (kB) of the runs (space-separated lists), and whether that RSS is
# within RSS_MAX MiB.  Keeps the median wall time in SUMMARY_WALL for the
# floors after it.
summary_run() {
    local label=$1 rss_max=$4 rss
    # shellcheck disable=SC2086
    SUMMARY_WALL=$(median $2)
    # shellcheck disable=SC2086
    rss=$(median $3)
    awk -v l="$label" -v w="$SUMMARY_WALL" -v m="$rss" -v max="$rss_max" 'BEGIN {
        ok = (m / 1024 <= max)
        printf "%-30s wall median %7.3f s   peak RSS %5.1f MiB   target <= %d MiB   %s\n", l, w, m / 1024, max, ok ? "OK" : "MISSED"
        exit !ok
    }' || BENCH_MISSED=1
}

# summary_floor LABEL FLOORS RATIO_MAX [DETAIL]: the median of the FLOORS
# (s), the ratio of SUMMARY_WALL to it and whether that is within RATIO_MAX;
# with RATIO_MAX empty, a floor shown for scale only.  DETAIL follows in
# parentheses.
summary_floor() {
    local label=$1 max=$3 detail=${4:-} floor
    # shellcheck disable=SC2086
    floor=$(median $2)
    awk -v l="$label" -v w="$SUMMARY_WALL" -v f="$floor" -v max="$max" -v d="$detail" 'BEGIN {
        r = (f > 0 ? w / f : 0); ok = (max == "" || (f > 0 && r <= max + 0))
        target = (max == "" ? "(for scale)" : sprintf("target <= %-4s %s", max, ok ? "OK" : "MISSED"))
        printf "  %-28s median %7.3f s   wall/floor %5.2f   %s%s\n", l, f, r, target, (d == "" ? "" : "   (" d ")")
        exit !ok
    }' || BENCH_MISSED=1
}

# bench_exit: ends the script with status 3 if a target was missed, else 0.
bench_exit() { exit $((BENCH_MISSED ? 3 : 0)); }
