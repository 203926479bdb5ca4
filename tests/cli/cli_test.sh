#!/usr/bin/env bash
# End-to-end checks of morvik-cli: exit codes, reproducible seeded runs, round trips, exports.
set -u
cli="$1"
example="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_status() {
    local want=$1; shift
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want: $(cat "$work/err")"
}

cp "$example" "$work/model.wb8"

# Seeded runs repeat exactly.
expect_status 0 "$cli" fly "$work/model.wb8" --stop-ms 0.005 --seed 42 --save-ions "$work/a.ic8" --quiet
expect_status 0 "$cli" fly "$work/model.wb8" --stop-ms 0.005 --seed 42 --save-ions "$work/b.ic8" --quiet
cmp -s "$work/a.ic8" "$work/b.ic8" || fail "seeded runs differ"
grep -q '^seed: 42$' "$work/out" || fail "seed not reported"
summary=$(grep '^ions:' "$work/out")
read -r total flying splat lost < <(echo "$summary" | sed 's/[^0-9 ]//g')
[ $((flying + splat + lost)) -eq "$total" ] || fail "summary does not add up: $summary"
grep -q '^TOF= ' "$work/out" || fail "no TOF line"

# Round trip: load and save twice gives identical files.
expect_status 0 "$cli" save "$work/model.wb8" "$work/one.wb8"
expect_status 0 "$cli" save "$work/one.wb8" "$work/two.wb8"
sed 's/^WorkBench = .*//;s/Description  = one.wb8//;s/Description  = two.wb8//' "$work/one.wb8" >"$work/one.txt"
sed 's/^WorkBench = .*//;s/Description  = one.wb8//;s/Description  = two.wb8//' "$work/two.wb8" >"$work/two.txt"
cmp -s "$work/one.txt" "$work/two.txt" || fail "save round trip differs"

# Trajectory recording and export.
expect_status 0 "$cli" fly "$work/model.wb8" --stop-ms 0.002 --seed 1 --trajectory --quiet
[ -s "$work/model.trj" ] || fail "no trajectory file"
expect_status 0 "$cli" trajectory "$work/model.trj" "$work/trj.txt"
grep -q '^t_us, _x1_mm' "$work/trj.txt" || fail "trajectory export header"

# Errors: what and where, with the documented status.
expect_status 1 "$cli" fly "$work/missing.wb8"
grep -q 'File not found' "$work/err" || fail "missing model not reported"
head -c 300 "$example" >"$work/cut.wb8"
expect_status 1 "$cli" info "$work/cut.wb8"
grep -q 'has no "end"' "$work/err" || fail "truncated model not reported"
printf 'Version 2017.05.00\r\nRegion = Box\r\n   Field = gone.pa\r\n   end\r\nend\r\n' >"$work/data.wb8"
expect_status 1 "$cli" fly "$work/data.wb8" --stop-ms 0.001
grep -q 'gone.pa' "$work/err" || fail "missing data file not reported"
expect_status 2 "$cli" frobnicate
expect_status 2 "$cli" fly
expect_status 0 "$cli" fly --help

[ "$failures" -eq 0 ] && echo "all CLI checks passed"
exit "$failures"
