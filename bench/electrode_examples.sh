#!/usr/bin/env bash
# The examples whose regions are electrode images, enlarged to 2000 ions and flown on one thread
# per ion (MORVIK_SIMD=off) and in batches, in turn: the Paul trap of electrodes (a planar 3D
# image) and the round-rod mass filter (a planar 2D image) under the bilinear, "3-d Order" and
# High Order-1 field schemes. Prints each wall time and checks that both ways write the same ion
# file.
# Usage: bench/electrode_examples.sh [BUILD_DIR] [REPEATS]
set -eu
build=${1:-build/default}
repeats=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/$build/apps/morvik-cli/morvik-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/examples/paul-trap-electrodes/*.wb8 "$root"/examples/paul-trap-electrodes/trap.* \
    "$root"/examples/mass-filter-round-rods/*.wb8 "$root"/examples/mass-filter-round-rods/qmf.* "$work/"
cd "$work"
sed 's/^\(\s*Nions\s*=\s*\)200$/\12000/' paul-trap-electrodes.wb8 >trap.wb8
for scheme in 0 1 12; do
    sed -e 's/^\(\s*Nions\s*=\s*\)50$/\12000/' \
        -e "s/^\(      GridStep \[mm\] = 0.05\)$/\1\n      Einterpolation  = $scheme/" \
        mass-filter-round-rods.wb8 >"filter-$scheme.wb8"
done
status=0
for model in trap filter-0 filter-1 filter-12; do
    for way in off batched; do
        times=()
        for _ in $(seq "$repeats"); do
            t0=$(date +%s.%N)
            if [[ $way == off ]]; then
                MORVIK_SIMD=off "$cli" fly $model.wb8 --seed 1 --threads 1 --quiet --save-ions $way.ic8 >/dev/null
            else
                "$cli" fly $model.wb8 --seed 1 --threads 1 --quiet --save-ions $way.ic8 >/dev/null
            fi
            t1=$(date +%s.%N)
            times+=("$(echo "$t1 - $t0" | bc)")
        done
        echo "$model $way: ${times[*]} s"
    done
    cmp -s off.ic8 batched.ic8 || { echo "FAIL: $model ends differently in batches"; status=1; }
done
exit $status
