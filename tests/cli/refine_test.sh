#!/usr/bin/env bash
# morvik-cli refine: the arrays of a geometry, its exit codes and its error lines.
set -u
cli="$1"
geo="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cli" refine "$geo" --out "$work/lens" --threads 2 2>"$work/progress" >"$work/out" ||
    fail "refine exited with $?"
for f in lens.pa lens.pa1 lens.pa2; do [ -s "$work/$f" ] || fail "$f missing"; done
grep -q "lens.pa1: cycle 1, residual" "$work/progress" || fail "no progress lines"
grep -q "Electrode 1: Middle tube" "$work/out" || fail "no summary"

printf 'Array = Planar3D\nNodes = 11, 11, 11\nGridStep [mm] = 1\nElectrode = 1\n Box = 40, 50, 0, 1, 0, 1\nend\n' >"$work/bad.geo"
"$cli" refine "$work/bad.geo" 2>"$work/err"
[ $? -eq 1 ] || fail "bad geometry should exit with 1"
grep -q "bad.geo, line 5: the solid lies outside the array" "$work/err" || fail "$(cat "$work/err")"
[ ! -e "$work/bad.pa" ] || fail "a refused geometry wrote an array"

"$cli" refine "$work/missing.geo" 2>/dev/null
[ $? -eq 1 ] || fail "a missing file should exit with 1"
"$cli" refine 2>/dev/null
[ $? -eq 2 ] || fail "no geometry should exit with 2"
echo ok
