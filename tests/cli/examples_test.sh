#!/usr/bin/env bash
# Every bundled example loads and flies with its documented command (in a copy, so the run's
# side files stay out of the source tree), and its ions end with the same bits whether they are
# flown one at a time or in batches across vector lanes.
set -u
cli="$1"
examples="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$examples"/. "$work"/
status=0
# Arrays too large to keep in the repository are made from their geometry files first.
for geo in "$work"/*/*.geo; do
    [ -e "${geo%.geo}.pa" ] && continue
    if ! out=$("$cli" refine "$geo" --quiet 2>&1); then
        echo "FAIL: refine $(basename "$geo"): $out"
        status=1
    fi
done
for model in "$work"/*/*.wb8; do
    name=$(basename "$(dirname "$model")")
    if ! out=$("$cli" fly "$model" --seed 1 --quiet --save-ions "$work/$name.ic8" 2>&1); then
        echo "FAIL: $name: $out"
        status=1
        continue
    fi
    echo "$name: $(echo "$out" | grep '^ions:')"
    # Its ions end alike whether each is flown alone or in batches (the run above used the
    # widest vectors this processor has; SSE2 is the narrowest).
    for simd in off sse2; do
        if ! MORVIK_SIMD=$simd "$cli" fly "$model" --seed 1 --quiet \
            --save-ions "$work/$name.$simd.ic8" >/dev/null 2>&1 ||
            ! cmp -s "$work/$name.ic8" "$work/$name.$simd.ic8"; then
            echo "FAIL: $name ends differently with MORVIK_SIMD=$simd"
            status=1
        fi
    done
done
# A stability map whose ions graze the rods: the boundary refinement must carry them on without
# "boundary was not crrossed" (it once halted run 129 of this scan).
if ! out=$("$cli" scan2d "$work/mass-filter/mass-filter.wb8" --seed 2 --signal1 1 --param1 0 \
    --v1-start 80 --v1-stop 140 --n1 12 --signal2 2 --param2 0 --v2-start 0 --v2-stop 24 \
    --n2 12 --display F --out "$work/map.txt" 2>&1) || echo "$out" | grep -q 'Error:'; then
    echo "FAIL: mass-filter scan2d: $(echo "$out" | grep -v '^scan2d: run')"
    status=1
fi
exit "$status"
