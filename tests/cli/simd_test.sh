#!/usr/bin/env bash
# Every benchmark model, seeded, ends with the same ion states whether its ions are evaluated one
# at a time or in batches across vector lanes of every width the processor has, on one and on two
# threads.
set -u
bench="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
MORVIK_SIMD=off "$bench" --steps 80 --threads 1 --model "$2" --save-states "$work/off-1" >/dev/null || exit 1
status=0
for width in sse2 avx2 avx512; do
    for threads in 1 2; do
        MORVIK_SIMD=$width "$bench" --steps 80 --threads $threads --model "$2" \
            --save-states "$work/$width-$threads" >/dev/null || exit 1
        for f in "$work"/off-1-*.bin; do
            g="$work/$width-$threads-${f##*/off-1-}"
            cmp -s "$f" "$g" ||
                { echo "FAIL: ${f##*/off-1-} differs per ion against $width on $threads thread(s)"; status=1; }
        done
    done
done
[ "$status" -eq 0 ] && echo "same states per ion and in batches of every width"
exit "$status"
