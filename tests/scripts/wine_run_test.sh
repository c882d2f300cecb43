#!/bin/sh
# scripts/wine-run: a run that failed without printing anything never
# started and is tried again, up to three times in all; a run that printed
# something ran, and is never run again.
set -u
wine_run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Fails without a word the first SILENT times it runs; after that it prints
# a test listing and exits with STATUS.
cat >"$work/program" <<'SCRIPT'
#!/bin/sh
count=$(cat "$0.count" 2>/dev/null || echo 0)
count=$((count + 1))
echo "$count" >"$0.count"
[ "$count" -gt "$SILENT" ] || exit 1
printf 'Suite.\n  Case\n'
exit "$STATUS"
SCRIPT
chmod +x "$work/program"

# silent, status, arguments, expected status, expected runs, expected output
check() {
    rm -f "$work/program.count"
    out=$(SILENT=$1 STATUS=$2 "$wine_run" "$work/program" $3 2>/dev/null)
    status=$?
    runs=$(cat "$work/program.count")
    [ "$status" -eq "$4" ] || fail "$6: status $status, not $4"
    [ "$runs" -eq "$5" ] || fail "$6: ran $runs times, not $5"
    if [ "$status" -eq 0 ] || [ "$2" -ne 0 ]; then
        [ "$out" = "$(printf 'Suite.\n  Case')" ] || fail "$6: printed '$out'"
    fi
}

check 2 0 --gtest_list_tests 0 3 "a listing that failed twice without a word"
check 9 0 --gtest_list_tests 1 3 "a listing that never starts"
check 0 3 --gtest_list_tests 3 1 "a listing that printed and failed"
check 1 0 --gtest_filter=Suite.Case 0 2 "a test that failed once without a word"
check 0 1 --gtest_filter=Suite.Case 1 1 "a test that ran and failed"

[ "$failed" -eq 0 ] && echo "wine-run: all cases passed"
exit "$failed"
