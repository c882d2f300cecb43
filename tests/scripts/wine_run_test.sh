#!/bin/sh
# scripts/wine-run: a test listing that fails is tried again, up to three
# times in all; a test run is never run twice.
set -u
wine_run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Fails the first `limit` times it runs, then lists one test.
cat >"$work/flaky" <<'SCRIPT'
#!/bin/sh
count=$(cat "$0.count" 2>/dev/null || echo 0)
count=$((count + 1))
echo "$count" >"$0.count"
[ "$count" -gt "$LIMIT" ] || exit 1
printf 'Suite.\n  Case\n'
SCRIPT
chmod +x "$work/flaky"

out=$(LIMIT=2 "$wine_run" "$work/flaky" --gtest_list_tests 2>/dev/null)
status=$?
[ "$status" -eq 0 ] || fail "a listing that fails twice: status $status"
[ "$out" = "$(printf 'Suite.\n  Case')" ] || fail "a listing that fails twice: printed '$out'"
[ "$(cat "$work/flaky.count")" = 3 ] || fail "a listing that fails twice: ran $(cat "$work/flaky.count") times"

rm -f "$work/flaky.count"
LIMIT=9 "$wine_run" "$work/flaky" --gtest_list_tests >/dev/null 2>&1
status=$?
[ "$status" -eq 1 ] || fail "a listing that always fails: status $status"
[ "$(cat "$work/flaky.count")" = 3 ] || fail "a listing that always fails: ran $(cat "$work/flaky.count") times"

rm -f "$work/flaky.count"
LIMIT=9 "$wine_run" "$work/flaky" --gtest_filter=Suite.Case >/dev/null 2>&1
status=$?
[ "$status" -eq 1 ] || fail "a failing test run: status $status"
[ "$(cat "$work/flaky.count")" = 1 ] || fail "a failing test run: ran $(cat "$work/flaky.count") times"

[ "$failed" -eq 0 ] && echo "wine-run: all cases passed"
exit "$failed"
