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
