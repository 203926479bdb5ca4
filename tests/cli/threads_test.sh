#!/usr/bin/env bash
# Every benchmark model, seeded, ends with the same ion states on one and on two threads.
set -u
bench="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --steps 80 --threads 1 --save-states "$work/one" >/dev/null || exit 1
"$bench" --steps 80 --threads 2 --save-states "$work/two" >/dev/null || exit 1
status=0
for f in "$work"/one-*.bin; do
    g="$work/two-${f##*/one-}"
    cmp -s "$f" "$g" || { echo "FAIL: ${f##*/} differs between 1 and 2 threads"; status=1; }
done
[ "$status" -eq 0 ] && echo "same states with 1 and 2 threads"
exit "$status"
