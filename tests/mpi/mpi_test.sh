#!/usr/bin/env bash
# morvik-mpi against morvik-cli: a study shared over 2 and 3 processes writes the very bytes one
# process writes, a process that fails or leaves ends the job with a failure in seconds, and the
# runs that finished before the first process was killed are taken up by the job run again.
# Usage: mpi_test.sh MORVIK_CLI MORVIK_MPI MPIEXEC EXAMPLES_DIR
set -u
cli="$1"
mpi="$2"
mpiexec="$3"
examples="$4"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# CI runs as root; one thread per process, as a job would have its cores shared out.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=1
job() { local n=$1; shift; timeout 120 "$mpiexec" --oversubscribe -x OMP_NUM_THREADS -np "$n" "$@"; }

cp "$examples/mass-filter/mass-filter.wb8" "$examples/paul-trap/paul-trap.wb8" "$work/"
cd "$work" || exit 1

# Each study: one process, then 2 and 3; the outputs must be the same bytes.
same_for_any_n() {
    local name=$1; shift
    "$cli" "$@" --out "$name.1" --quiet >/dev/null 2>"$name.err" || fail "$name on one process: $(cat "$name.err")"
    for n in 2 3; do
        job "$n" "$mpi" "$@" --out "$name.$n" --quiet >/dev/null 2>"$name.err" ||
            fail "$name on $n processes exited $?: $(cat "$name.err")"
        cmp -s "$name.1" "$name.$n" || fail "$name on $n processes differs from one process"
    done
    [ -s "$name.1" ] || fail "$name wrote nothing"
}

# The stability map of the mass filter: 7 x 5 runs of random ion clouds.
same_for_any_n scan2d scan2d mass-filter.wb8 --seed 5 --signal1 1 --param1 0 --v1-start 100 \
    --v1-stop 130 --n1 6 --signal2 2 --param2 0 --v2-start 10 --v2-stop 22 --n2 4 --display F
grep -q ' 0 ' scan2d.1 && grep -q ' 100 ' scan2d.1 || fail "scan2d map has no edge: $(cat scan2d.1)"
# Transmission against mass: the mass change carried from run to run must not leak.
same_for_any_n scan1d scan1d mass-filter.wb8 --seed 5 --parameter mass --start 96 --stop 104 \
    --step 1 --result flying
# A grid of starts of the simplex over the DC amplitude.
same_for_any_n glbo optimize mass-filter.wb8 --seed 5 --signal 2 --account flying --nsteps 6 \
    --glbo 10,20,4 --nopt-iter 2 --xsize-init 1
[ "$(grep -c '^[0-3] ' glbo.1)" -eq 4 ] || fail "glbo nodes: $(cat glbo.1)"
# An acceptance map over runs of the Paul trap.
same_for_any_n acceptance acceptance paul-trap.wb8 --seed 5 --runs 5 --stop-ms 0.002 --criterion 1

# A cloud of 10^4 ions with Barnes-Hut space charge and helium collisions: the final ions, the
# trajectory file and the summary (but the CPU time) equal one process's, bit for bit.
for n in 1 2 3; do
    mkdir -p "fly$n"
    sed 's/^\(\s*Nions\s*=\s*\)300/\110000/' "$examples/ion-guide/ion-guide.wb8" >"fly$n/cloud.wb8"
done
grep -q 'Nions = 10000' fly1/cloud.wb8 || fail "the cloud model was not enlarged"
flyargs=(--seed 7 --stop-ms 0.0004 --sample-step-ns 100 --trajectory --save-ions ions.ic8 --quiet)
(cd fly1 && "$cli" fly cloud.wb8 "${flyargs[@]}" >summary 2>err) || fail "fly on one process: $(cat fly1/err)"
for n in 2 3; do
    (cd "fly$n" && job "$n" "$mpi" fly cloud.wb8 "${flyargs[@]}" >summary 2>err) ||
        fail "fly on $n processes: $(cat "fly$n/err")"
    cmp -s fly1/ions.ic8 "fly$n/ions.ic8" || fail "final ions on $n processes differ"
    trj=$(cd fly1 && ls ./*.trj 2>/dev/null | head -1)
    [ -n "$trj" ] && cmp -s "fly1/$trj" "fly$n/$trj" || fail "trajectory file on $n processes differs"
    diff <(grep -v '^CPU=' fly1/summary) <(grep -v '^CPU=' "fly$n/summary") >/dev/null ||
        fail "summary on $n processes: $(cat "fly$n/summary")"
done
grep -q '[1-9][0-9]* Collisions' fly1/summary || fail "the cloud met no gas: $(cat fly1/summary)"

# The image charge of the Penning trap's cloud, its ions shared as in a fly.
cp "$examples/penning-trap/"*.wb8 penning.wb8
"$cli" image-charge penning.wb8 --seed 3 --stop-ms 0.002 --out ic.1 --signal-out ics.1 --quiet \
    >/dev/null 2>ic.err || fail "image-charge on one process: $(cat ic.err)"
for n in 2 3; do
    job "$n" "$mpi" image-charge penning.wb8 --seed 3 --stop-ms 0.002 --out "ic.$n" \
        --signal-out "ics.$n" --quiet >/dev/null 2>ic.err || fail "image-charge on $n: $(cat ic.err)"
    cmp -s ic.1 "ic.$n" && cmp -s ics.1 "ics.$n" || fail "image charge on $n processes differs"
done

# Without --seed the processes share the first one's clock seed.
job 2 "$mpi" scan2d mass-filter.wb8 --signal1 1 --param1 0 --v1-start 100 --v1-stop 130 --n1 3 \
    --signal2 2 --param2 0 --v2-start 10 --v2-stop 22 --n2 2 --display F --out noseed.2 \
    --quiet >noseed.out 2>&1 || fail "scan2d without seed: $(cat noseed.out)"
seed=$(sed -n 's/^seed: //p' noseed.out)
[ "$(grep -c '^seed: ' noseed.out)" -eq 1 ] || fail "only the first process reports: $(cat noseed.out)"
"$cli" scan2d mass-filter.wb8 --seed "$seed" --signal1 1 --param1 0 --v1-start 100 --v1-stop 130 \
    --n1 3 --signal2 2 --param2 0 --v2-start 10 --v2-stop 22 --n2 2 --display F --out noseed.1 \
    --quiet >/dev/null
cmp -s noseed.1 noseed.2 || fail "the shared clock seed does not repeat the study"

# A process whose model is unreadable: a clear error, a failure, what finished kept apart.
printf 'not a work bench\n' >broken.wb8
cat >per-rank.sh <<'SH'
#!/usr/bin/env bash
# The second process reads the broken copy, as a node with a bad file would.
model=mass-filter.wb8
[ "${OMPI_COMM_WORLD_RANK:-0}" = 1 ] && model=broken.wb8
exec "$@" "$model"
SH
chmod +x per-rank.sh
start=$SECONDS
job 3 ./per-rank.sh "$mpi" scan2d --seed 5 --signal1 1 --param1 0 --v1-start 100 --v1-stop 130 \
    --n1 6 --signal2 2 --param2 0 --v2-start 10 --v2-stop 22 --n2 4 --display F --out bad.txt \
    --quiet >bad.out 2>bad.err
status=$?
[ "$status" -ne 0 ] || fail "a process that cannot load left the job's status 0"
grep -q 'process 1 of 3 failed' bad.err || fail "no word of the failed process: $(cat bad.err)"
[ -f bad.txt.incomplete ] && [ ! -e bad.txt ] || fail "the unfinished map is not marked incomplete"
[ $((SECONDS - start)) -lt 60 ] || fail "the failed job took $((SECONDS - start)) s"

# A process that leaves without a word: mpirun ends the job with a failure within seconds.
cat >leaves.sh <<'SH'
#!/usr/bin/env bash
[ "${OMPI_COMM_WORLD_RANK:-0}" = 1 ] && { sleep 1; exit 3; }
exec "$@"
SH
chmod +x leaves.sh
start=$SECONDS
job 2 ./leaves.sh "$mpi" scan2d mass-filter.wb8 --seed 5 --signal1 1 --param1 0 --v1-start 80 \
    --v1-stop 140 --n1 40 --signal2 2 --param2 0 --v2-start 0 --v2-stop 24 --n2 40 --display F \
    --out gone.txt --quiet >/dev/null 2>gone.err
status=$?
[ "$status" -ne 0 ] || fail "a process that left early left the job's status 0"
[ $((SECONDS - start)) -lt 30 ] || fail "the job with a lost process took $((SECONDS - start)) s"

# A process killed by a signal: mpirun ends the job (SIGTERM, then SIGKILL a second later); the
# first process stops its current run and writes the runs that finished, marked incomplete.
cat >killed.sh <<'SH'
#!/usr/bin/env bash
[ "${OMPI_COMM_WORLD_RANK:-0}" = 1 ] && { (sleep 2; kill -9 $$) </dev/null >/dev/null 2>&1 & }
exec "$@"
SH
chmod +x killed.sh
start=$SECONDS
# A loaded CI machine gets more than mpirun's one second to write the file.
OMPI_MCA_odls_base_sigkill_timeout=10 job 2 ./killed.sh "$mpi" scan2d mass-filter.wb8 --seed 5 --signal1 1 --param1 0 --v1-start 80 \
    --v1-stop 140 --n1 60 --signal2 2 --param2 0 --v2-start 0 --v2-stop 24 --n2 60 --display F \
    --out killed.txt --quiet >/dev/null 2>killed.err
status=$?
[ "$status" -ne 0 ] || fail "a killed process left the job's status 0"
[ $((SECONDS - start)) -lt 30 ] || fail "the job with a killed process took $((SECONDS - start)) s"
[ ! -e killed.txt ] || fail "a job with a killed process wrote its map as complete"
[ -s killed.txt.incomplete ] || fail "the runs finished before the kill were lost: $(cat killed.err)"

[ -s killed.txt.runs ] || fail "the job with a killed process kept no journal of its runs"

# The first process killed: what it kept in the journal as runs finished is taken up by the same
# command run again, which does only the missing runs and writes what one process writes (a
# record cut short at the end of the journal is dropped), then drops the journal.
resume=(scan2d mass-filter.wb8 --seed 7 --signal1 1 --param1 0 --v1-start 80 --v1-stop 140
        --n1 20 --signal2 2 --param2 0 --v2-start 0 --v2-stop 24 --n2 20 --display F --quiet)
"$cli" "${resume[@]}" --out resumed.1 >/dev/null 2>resumed.err || fail "resume reference: $(cat resumed.err)"
cat >killed0.sh <<'SH'
#!/usr/bin/env bash
if [ "${OMPI_COMM_WORLD_RANK:-0}" = 0 ]; then
    (while [ "$(stat -c %s resumed.txt.runs 2>/dev/null || echo 0)" -lt 2000 ]; do sleep 0.02; done
     kill -9 $$) </dev/null >/dev/null 2>&1 &
fi
exec "$@"
SH
chmod +x killed0.sh
job 2 ./killed0.sh "$mpi" "${resume[@]}" --out resumed.txt >/dev/null 2>resumed.err
status=$?
[ "$status" -ne 0 ] || fail "a killed first process left the job's status 0"
[ -s resumed.txt.runs ] || fail "the killed first process kept no runs"
[ ! -e resumed.txt ] || fail "a job whose first process was killed wrote its map"
printf 'cut!' >>resumed.txt.runs
job 2 "$mpi" "${resume[@]}" --out resumed.txt >/dev/null 2>resumed.err ||
    fail "the job run again failed: $(cat resumed.err)"
grep -q 'finished runs taken up from resumed.txt.runs' resumed.err ||
    fail "the job run again took up no runs: $(cat resumed.err)"
cmp -s resumed.1 resumed.txt || fail "the job taken up again wrote another map than one process"
[ ! -e resumed.txt.runs ] || fail "the journal outlived the finished study"

[ "$failures" -eq 0 ] && echo "all MPI checks passed"
exit $((failures > 0))
