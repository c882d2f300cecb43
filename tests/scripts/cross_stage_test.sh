#!/usr/bin/env bash
# scripts/cross/stage.sh: set-ups that run at once build a stage once and
# share it; one killed while building holds the next one back in nothing; a
# finished stage is reused at once; a build with a failed step is not kept.
set -u
stage_sh=$1
work=$(mktemp -d)
orphans=()
cleanup() {
    local pid
    for pid in "${orphans[@]}"; do
        kill "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
export KESTRUN_CROSS_CACHE=$work/cache STAGE_SH=$stage_sh
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# One set-up of the stage "fake": its build counts its runs in FAKE_RUNS and
# takes FAKE_SECONDS. The set-up writes the CROSS_PREFIX it got to SETUP_OUT.
cat >"$work/setup" <<'SCRIPT'
#!/usr/bin/env bash
set -euo pipefail
source "$STAGE_SH"
fake_build() {
    local prefix=$1 dest=$3
    echo run >>"$FAKE_RUNS"
    if [[ -n ${FAKE_ORPHAN:-} ]]; then
        # A compiler that outlives its killed set-up, in a session of its own.
        setsid sleep 120 </dev/null >/dev/null 2>&1 &
        echo $! >"$FAKE_ORPHAN"
    fi
    touch "$FAKE_RUNS.started"
    sleep "$FAKE_SECONDS"
    # A failed step: the build must stop here.
    test -z "${FAKE_FAIL:-}"
    mkdir -p "$dest$prefix"
    echo built >"$dest$prefix/file"
}
if [[ -n ${FAKE_UNDER_IF:-} ]]; then
    if cross_stage fake "fake ${FAKE_KEY}" fake_build; then
        echo "$CROSS_PREFIX" >"$SETUP_OUT"
    else
        exit 1
    fi
else
    cross_stage fake "fake ${FAKE_KEY}" fake_build
    echo "$CROSS_PREFIX" >"$SETUP_OUT"
fi
SCRIPT
chmod +x "$work/setup"

runs() {
    if [[ -f $1 ]]; then wc -l <"$1"; else echo 0; fi
}

# Two set-ups started together on an empty cache.
export FAKE_KEY=together FAKE_RUNS=$work/together.runs FAKE_SECONDS=2
SETUP_OUT=$work/out1 "$work/setup" >"$work/log1" 2>&1 &
first=$!
SETUP_OUT=$work/out2 "$work/setup" >"$work/log2" 2>&1 &
second=$!
wait "$first" || fail "together: the first set-up failed: $(cat "$work/log1")"
wait "$second" || fail "together: the second set-up failed: $(cat "$work/log2")"
[[ $(runs "$FAKE_RUNS") -eq 1 ]] || fail "together: built $(runs "$FAKE_RUNS") times, not once"
prefix=$(cat "$work/out1" 2>/dev/null)
[[ -n $prefix && $prefix == "$(cat "$work/out2" 2>/dev/null)" ]] \
    || fail "together: the set-ups got '$prefix' and '$(cat "$work/out2" 2>/dev/null)'"
[[ -f $prefix/.complete && $(cat "$prefix/file" 2>/dev/null) == built ]] || fail "together: $prefix is not a finished stage"
cat "$work/log1" "$work/log2" | grep -q "waiting for another set-up's build of fake" \
    || fail "together: neither set-up said it waited"

# A set-up killed (its whole process group) while building, whose compiler
# lives on.
export FAKE_KEY=killed FAKE_RUNS=$work/killed.runs FAKE_SECONDS=60
FAKE_ORPHAN=$work/orphan SETUP_OUT=$work/out3 setsid "$work/setup" >"$work/log3" 2>&1 &
killed=$!
for _ in $(seq 100); do
    [[ -f $FAKE_RUNS.started ]] && break
    sleep 0.1
done
[[ -f $work/orphan ]] && orphans+=("$(cat "$work/orphan")")
group=$(ps -o pgid= -p "$killed" | tr -d ' ')
if [[ -f $FAKE_RUNS.started && -n $group ]]; then
    kill -9 -- "-$group"
    wait "$killed" 2>/dev/null
    # A lock still held would hold it back past the time-out.
    FAKE_SECONDS=1 SETUP_OUT=$work/out4 timeout 15 "$work/setup" >"$work/log4" 2>&1 \
        || fail "killed: the next set-up did not end well within 15 s: $(cat "$work/log4")"
    [[ $(runs "$FAKE_RUNS") -eq 2 ]] || fail "killed: built $(runs "$FAKE_RUNS") times, not twice"
    prefix=$(cat "$work/out4" 2>/dev/null)
    [[ -f $prefix/.complete ]] || fail "killed: the next set-up left no finished stage"
    leftovers=$(find "$KESTRUN_CROSS_CACHE" -maxdepth 1 -name '.building-*')
    [[ -z $leftovers ]] || fail "killed: the half-built folder is still there: $leftovers"

    # The finished stage is reused at once; a rebuild would take a minute.
    FAKE_SECONDS=60 SETUP_OUT=$work/out5 timeout 15 "$work/setup" >"$work/log5" 2>&1 \
        || fail "reuse: the set-up did not end well within 15 s: $(cat "$work/log5")"
    [[ $(runs "$FAKE_RUNS") -eq 2 ]] || fail "reuse: built again"
    [[ $(cat "$work/out5" 2>/dev/null) == "$prefix" ]] || fail "reuse: got another prefix"
else
    fail "killed: the build never started: $(cat "$work/log3")"
fi

# A build step that fails, with the stage called plainly and under an if
# (where bash would ignore set -e): the set-up fails and nothing is kept.
finished() {
    find "$KESTRUN_CROSS_CACHE" -path '*/fake-*/.complete' | wc -l
}
before=$(finished)
for under_if in "" 1; do
    export FAKE_KEY=failed$under_if FAKE_RUNS=$work/failed$under_if.runs FAKE_SECONDS=0
    if FAKE_FAIL=1 FAKE_UNDER_IF=$under_if SETUP_OUT=$work/out6 "$work/setup" >"$work/log6" 2>&1; then
        fail "failed step${under_if:+ under an if}: the set-up ended well"
    fi
    [[ $(finished) -eq $before ]] || fail "failed step${under_if:+ under an if}: kept as a finished stage"
done

[[ $failed -eq 0 ]] && echo "cross-stage: all cases passed"
exit "$failed"
