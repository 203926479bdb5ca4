#!/usr/bin/env bash
# Every bundled example loads and flies with its documented command (in a copy, so the run's
# side files stay out of the source tree).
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
    if ! out=$("$cli" fly "$model" --seed 1 --quiet 2>&1); then
        echo "FAIL: $name: $out"
        status=1
        continue
    fi
    echo "$name: $(echo "$out" | grep '^ions:')"
done
exit "$status"
