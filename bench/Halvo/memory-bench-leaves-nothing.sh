#!/bin/sh
# memory-bench-leaves-nothing.sh BENCH: the memory benchmark (BENCH, the
# halvo_memory_bench program) leaves no scratch folder behind, however it
# ends: a normal exit (removed by then), SIGINT as a terminal's Ctrl-C
# sends it, and SIGKILL, where nothing of the program runs any more (gone
# once its sweeper has ended). The signals come in the middle of a batch,
# with a source's process of an open session. Each run has a temporary
# folder of its own (TMPDIR), which must be empty at the end.
set -u
bench=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

fail() {
    echo "FAILED: $*"
    failed=1
}

# Waits at most 60 s for the shell test $1 to hold.
within_a_minute() {
    until=$(($(date +%s) + 60))
    while ! eval "$1"; do
        [ "$(date +%s)" -ge "$until" ] && return 1
        sleep 0.1
    done
}

# The run's scratch folder, once it is there (none: the empty string).
folder_of() {
    for made in "$1"/halvo-memory-bench-*; do
        [ -e "$made" ] && echo "$made" && return
    done
}

# The normal exit: five headless sessions, and the program's own end.
tmp=$scratch/normal
mkdir "$tmp"
if TMPDIR=$tmp "$bench" --benchmark_filter='^Application/window:0/' >"$scratch/normal.log" 2>&1 &&
    grep -q '^application, headless:' "$scratch/normal.log"; then
    left=$(ls -A "$tmp")
    [ -z "$left" ] || fail "after a normal exit: $left left in the temporary folder"
else
    cat "$scratch/normal.log"
    fail "the headless sessions did not run"
fi

# A signal in the middle of the headless batches.
for signal in INT KILL; do
    tmp=$scratch/$signal
    mkdir "$tmp"
    # (A command put in the background by a script ignores SIGINT unless
    # given its default back.)
    TMPDIR=$tmp env --default-signal=INT "$bench" --benchmark_filter='^HeadlessBatches/indicators:0/' \
        >"$scratch/$signal.log" 2>&1 &
    pid=$!
    # A batch under way: the source's process writes its heap file.
    if ! within_a_minute '[ -n "$(folder_of "$tmp")" ] && [ -s "$(folder_of "$tmp")/heap" ]'; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid"
        cat "$scratch/$signal.log"
        fail "SIG$signal: no batch began within a minute"
        continue
    fi
    folder=$(folder_of "$tmp")
    kill -"$signal" "$pid"
    wait "$pid"
    # The sweeper ends once the folder is gone for good (the source's
    # process of the open session ends by itself within a few seconds).
    within_a_minute '! pgrep -f "halvo-memory-bench-sweeper $folder" >/dev/null' ||
        fail "SIG$signal: the sweeper of $folder still runs after a minute"
    left=$(ls -A "$tmp")
    [ -z "$left" ] || fail "after SIG$signal: $left left in the temporary folder"
done

[ "$failed" -eq 0 ] && echo "the memory benchmark left nothing behind after a normal exit, SIGINT and SIGKILL"
exit "$failed"
