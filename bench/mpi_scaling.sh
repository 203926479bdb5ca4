#!/usr/bin/env bash
# The two scaling figures of the cluster runner on this machine: a 13 x 13 mass-filter 2D scan
# and a Barnes-Hut fly of 10^5 ions (the ion-guide example with its group enlarged), each on
# 1 and 2 processes of one thread, repeated; prints every wall time and the best ratio.
# Usage: bench/mpi_scaling.sh [BUILD_DIR] [REPEATS]
set -eu
build=${1:-build/default}
repeats=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/$build/apps/morvik-cli/morvik-cli"
mpi="$root/$build/apps/morvik-cli/morvik-mpi"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/mass-filter/mass-filter.wb8" "$work/"
sed 's/^\(\s*Nions\s*=\s*\)300/\1100000/' "$root/examples/ion-guide/ion-guide.wb8" >"$work/cloud.wb8"
cd "$work"

# On one machine the shared-memory transport is all there is: naming it spares mpirun the
# probing of network transports, 0.4 s of every start here (0.57 s -> 0.19 s).
onenode="--mca pml ob1 --mca btl self,vader"

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }

scan=(scan2d mass-filter.wb8 --seed 1 --signal1 1 --param1 0 --v1-start 80 --v1-stop 140 --n1 12
      --signal2 2 --param2 0 --v2-start 0 --v2-stop 24 --n2 12 --display F --quiet)
fly=(fly cloud.wb8 --seed 1 --stop-ms 0.0005 --threads 1 --quiet)

# The best of the repeats on 1 and on 2 processes, every time, and the ratio of the best.
figure() {
    local name=$1; shift
    local one=() two=()
    for _ in $(seq "$repeats"); do
        one+=("$(seconds "$cli" "$@")")
        two+=("$(seconds mpirun --oversubscribe $onenode -x OMP_NUM_THREADS -np 2 "$mpi" "$@")")
    done
    local best1 best2
    best1=$(printf '%s\n' "${one[@]}" | sort -g | head -1)
    best2=$(printf '%s\n' "${two[@]}" | sort -g | head -1)
    echo "$name: 1 process ${one[*]} s; 2 processes ${two[*]} s; best ratio $(echo "scale=2; $best1 / $best2" | bc)"
}

figure "scan2d 13x13" "${scan[@]}" --out map.txt
figure "fly 1e5 ions, Barnes-Hut" "${fly[@]}"
