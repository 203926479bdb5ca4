#!/usr/bin/env bash
# morvik-cli analyses on the Paul-trap example: each writes its export with the specified layout.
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
first_line() { head -n 1 "$1" | tr -d '\r'; }

cp "$example" "$work/model.wb8"
# The same model with its quadrupole field as an image-charge detector.
sed 's/^\(\s*\)SignalIndex = 1\r\?$/&\n\1ImageCharge  = True\r/' "$example" >"$work/detector.wb8"

expect_status 0 "$cli" image-charge "$work/detector.wb8" --out "$work/fft.txt" \
    --signal-out "$work/signal.txt" --stop-ms 0.01 --sample-step-ns 50 --seed 1 --quiet
[ "$(first_line "$work/fft.txt")" = "FFT of Image Charge measurements" ] || fail "spectrum header"
grep -q $'^Column 1: FFT for Field: .* of Region: ' "$work/fft.txt" || fail "spectrum legend"
[ "$(first_line "$work/signal.txt")" = "Image Charge measurements" ] || fail "signal header"
[ "$(grep -c $'\r$' "$work/signal.txt")" -gt 100 ] || fail "signal has too few CR LF lines"
grep -q '^FFT of image signal\. ' "$work/out" || fail "no spectrum title"
expect_status 1 "$cli" image-charge "$work/model.wb8" --out "$work/none.txt" --stop-ms 0.001
grep -q 'No Fields selected for Image Charge Detection' "$work/err" || fail "no-detector message"

expect_status 0 "$cli" acceptance "$work/model.wb8" --out "$work/acc.txt" --runs 2 \
    --stop-ms 0.002 --criterion 1 --seed 3 --quiet
[ "$(first_line "$work/acc.txt")" = "Acceptance data of model: model.wb8" ] ||
    [ "$(first_line "$work/acc.txt")" = "Acceptance data of model: model.wb8 " ] ||
    fail "acceptance header: $(first_line "$work/acc.txt")"
sed -n 2p "$work/acc.txt" | grep -q 'Flying ions of total   0.000M in All Regions' ||
    fail "acceptance population"
awk 'NR > 2 && NF != 8 { bad = 1 } END { exit bad }' "$work/acc.txt" || fail "acceptance columns"
grep -q '^50% area = ' "$work/out" || fail "no half-maximum area"

expect_status 0 "$cli" sample "$work/model.wb8" --out "$work/spec.txt" --time-out "$work/time.txt" \
    --samples-index 8 --step-ns 100 --seed 1 --quiet
[ "$(first_line "$work/spec.txt")" = "Ion vibrations: Frequency Domain. 256 samples. Resolution=39062.50 Hz" ] ||
    fail "sampling spectrum title: $(first_line "$work/spec.txt")"
[ "$(wc -l <"$work/spec.txt")" -eq 128 ] || fail "sampling spectrum has not N/2 - 1 bins"
[ "$(wc -l <"$work/time.txt")" -eq 257 ] || fail "time domain has not 256 samples"
expect_status 1 "$cli" sample "$work/model.wb8" --out "$work/x.txt" --ion 100000 --quiet

expect_status 0 "$cli" preview-signal "$work/model.wb8" --out "$work/sig.txt" --signal 1 \
    --over-ms 0.01 --spectrum
grep -q '^Series Data from Chart:' "$work/sig.txt" || fail "signal preview export"
grep -q '^maximum .* at 1 MHz$' "$work/out" || fail "signal preview maximum: $(cat "$work/out")"
expect_status 1 "$cli" preview-signal "$work/model.wb8" --out "$work/sig.txt" --signal 9

expect_status 0 "$cli" preview-potential "$work/model.wb8" --out "$work/pot.txt" --origin 0 0 -2 \
    --direction 0 0 1 --step 0.5 --length 4
sed -n 2p "$work/pot.txt" | tr -d '\r' |
    grep -qx ' x\[mm\] y\[mm\] z\[mm\] s\[mm\] V Ex Ey Dxx Dyy Dxy Dxxx Dyyy Dxxy Dyyx Dxxxx Dyyyy Dxxxy Dyyyx Dxxyy' ||
    fail "potential header"
[ "$(wc -l <"$work/pot.txt")" -eq 11 ] || fail "potential export has not 9 points"
expect_status 1 "$cli" preview-potential "$work/model.wb8" --out "$work/pot.txt" --direction 0 0 0

expect_status 0 "$cli" secular --q 0.4 --rf-mhz 1 --mass 100 --out "$work/sec.txt"
grep -q '^beta = 0.2925' "$work/out" || fail "secular beta: $(cat "$work/out")"
expect_status 0 "$cli" secular --q 0.8 --square
grep -q '^beta = unstable' "$work/out" || fail "square wave beyond its limit"

[ "$failures" -eq 0 ] && echo "all analysis CLI checks passed"
exit "$failures"
