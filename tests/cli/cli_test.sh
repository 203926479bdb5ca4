#!/usr/bin/env bash
# End-to-end checks of morvik-cli: exit codes, reproducible seeded runs, round trips, exports.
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

cp "$example" "$work/model.wb8"

# Seeded runs repeat exactly.
expect_status 0 "$cli" fly "$work/model.wb8" --stop-ms 0.005 --seed 42 --save-ions "$work/a.ic8" --quiet
expect_status 0 "$cli" fly "$work/model.wb8" --stop-ms 0.005 --seed 42 --save-ions "$work/b.ic8" --quiet
cmp -s "$work/a.ic8" "$work/b.ic8" || fail "seeded runs differ"
grep -q '^seed: 42$' "$work/out" || fail "seed not reported"
summary=$(grep '^ions:' "$work/out")
read -r total flying splat lost < <(echo "$summary" | sed 's/[^0-9 ]//g')
[ $((flying + splat + lost)) -eq "$total" ] || fail "summary does not add up: $summary"
grep -q '^TOF= ' "$work/out" || fail "no TOF line"

# Round trip: load and save twice gives identical files.
expect_status 0 "$cli" save "$work/model.wb8" "$work/one.wb8"
expect_status 0 "$cli" save "$work/one.wb8" "$work/two.wb8"
sed 's/^WorkBench = .*//;s/Description  = one.wb8//;s/Description  = two.wb8//' "$work/one.wb8" >"$work/one.txt"
sed 's/^WorkBench = .*//;s/Description  = one.wb8//;s/Description  = two.wb8//' "$work/two.wb8" >"$work/two.txt"
cmp -s "$work/one.txt" "$work/two.txt" || fail "save round trip differs"

# Trajectory recording and export.
expect_status 0 "$cli" fly "$work/model.wb8" --stop-ms 0.002 --seed 1 --trajectory --quiet
[ -s "$work/model.trj" ] || fail "no trajectory file"
expect_status 0 "$cli" trajectory "$work/model.trj" "$work/trj.txt"
grep -q '^t_us, _x1_mm' "$work/trj.txt" || fail "trajectory export header"

# Errors: what and where, with the documented status.
expect_status 1 "$cli" fly "$work/missing.wb8"
grep -q 'File not found' "$work/err" || fail "missing model not reported"
head -c 300 "$example" >"$work/cut.wb8"
expect_status 1 "$cli" info "$work/cut.wb8"
grep -q 'has no "end"' "$work/err" || fail "truncated model not reported"
printf 'Version 2017.05.00\r\nRegion = Box\r\n   Field = gone.pa\r\n   end\r\nend\r\n' >"$work/data.wb8"
expect_status 1 "$cli" fly "$work/data.wb8" --stop-ms 0.001
grep -q 'gone.pa' "$work/err" || fail "missing data file not reported"
# Repairs: two regions that share a priority load with the repair reported and fly; --strict
# makes the repair fatal on every subcommand that reads a model. A real error stays fatal.
cat >"$work/repair.wb8" <<'MODEL'
Version 2017.05.00
Region = Outer
   Order = 1
   Xmin [mm] = -5
   Xmax [mm] = 5
end
Region = Inner
   Order = 1
   Xmin [mm] = -1
   Xmax [mm] = 1
end
END
MODEL
expect_status 0 "$cli" fly "$work/repair.wb8" --stop-ms 0.001 --seed 1
grep -q '^Error (repair): Region #1:"Outer" overlaps with some other region.*will be set to 2' \
    "$work/err" || fail "repair not reported: $(cat "$work/err")"
grep -q '^ions: total' "$work/out" || fail "repaired model did not fly"
for cmd in "fly $work/repair.wb8" "info $work/repair.wb8" "save $work/repair.wb8 $work/r.wb8" \
    "scan1d $work/repair.wb8 --out $work/r.txt" "preview-signal $work/repair.wb8 --out $work/r.txt"; do
    # shellcheck disable=SC2086
    expect_status 1 "$cli" $cmd --strict
    grep -q 'will be set to' "$work/err" || fail "$cmd --strict: repair not reported"
done
expect_status 0 "$cli" info "$work/repair.wb8"
expect_status 1 "$cli" info "$work/cut.wb8" --strict
"$cli" --help | grep -q 'Repairs are error messages' || fail "--help does not name the repairs"
expect_status 2 "$cli" frobnicate
expect_status 2 "$cli" fly
expect_status 0 "$cli" fly --help

# Studies on a tiny model: a box with a push along x (signal 1, 1 V/mm per volt) and a lens
# Ex = -2x per volt (signal 2); four ions of 100 Da at rest at x = 1, 1.5, 2, 2.5 mm, flown 1 us.
cat >"$work/tiny.wb8" <<'MODEL'
Version 2017.05.00  March 2017
WorkBench = tiny.wb8
   Xmin [mm] = -10
   Xmax [mm] = 10
   Ymin [mm] = -10
   Ymax [mm] = 10
   Zmin [mm] = -10
   Zmax [mm] = 10
end
Region = Box
   Description  = Box
   Order = 1
   Buffer.Pressure [mTorr] = 0
   Xmin [mm] = -5
   Xmax [mm] = 5
   Ymin [mm] = -5
   Ymax [mm] = 5
   Zmin [mm] = -5
   Zmax [mm] = 5
   Field = UNIFORM
      SignalIndex = 1
      NormVoltage = 1
      GridStep [mm] = 1
      parA = -1
   end
   Field = QUAD
      SignalIndex = 2
      NormVoltage = 1
      GridStep [mm] = 1
      parA = 1
   end
end
Signal = sConst
   Title = Push
   Amplitude [Volt] = 1
end
Signal = sConst
   Title = Lens
   Amplitude [Volt] = 0
end
IonGroup = SimpleGroup
   Description = Probe
   Nions = 4
   Mass   [Da] = 100
   Charge  [e] = 1
   EVreference = 1
   Xo  [mm] = 1, 0.5, 0
   Yo  [mm] = 0, 0, 2
   Zo  [mm] = 0, 0, 2
   Ex  [eV] = 0, 0, 2
   Ey  [eV] = 0, 0, 2
   Ez  [eV] = 0, 0, 2
end
Settings
   ReferenceSignal   = 1
   Edit = ESB_Tstop_ms
      Text = 0.001
   end
   Edit = ESB_SamplingStep1
      Text = 100
   end
   Edit = ESBCEdit_Xstart
      Text = 0
   end
   Edit = ESBCEdit_Xstop
      Text = 40
   end
   Edit = ESBCEdit_Xstep
      Text = 20
   end
end
END
MODEL
tiny="$work/tiny.wb8"
crlf=$(printf '\r')

# scan1d: start, stop and step from the model's window state; 40 V pushes every ion out of the
# bench within the microsecond, no voltage at all leaves them all flying.
expect_status 0 "$cli" scan1d "$tiny" --result flying --out "$work/scan1d.txt" --quiet
[ "$(tr -d '\r' <"$work/scan1d.txt" | awk 'NR==1{print $1, $2} END{print NR, $1, $2}' | paste -sd' ')" = "0 4 3 40 0" ] \
    || fail "scan1d data: $(cat "$work/scan1d.txt")"
expect_status 0 "$cli" scan1d "$tiny" --start 5 --stop 1 --out "$work/none.txt" --quiet
[ -f "$work/none.txt" ] && [ ! -s "$work/none.txt" ] || fail "scan1d with start > stop wrote points"

# scan2d: the data table in its layout.
expect_status 0 "$cli" scan2d "$tiny" --signal1 1 --signal2 2 --v1-start 0 --v1-stop 40 --n1 2 \
    --v2-start 0 --v2-stop 1 --n2 1 --display F --map "$work/map.png" --out "$work/table.txt" --quiet
printf 'Detection efficiency %%\r\n------------------\r\nV2!V1--> 0 20 40  \r\n     0.000 100 100 0  \r\n     1.000 100 100 0  \r\n' >"$work/table.want"
cmp -s "$work/table.txt" "$work/table.want" || fail "scan2d table: $(cat -A "$work/table.txt")"
grep -q '^Maximum Flying ions =  100 % at p1=   0.00 & p2=   0.00' "$work/out" || fail "scan2d maximum"
[ -s "$work/map.png" ] || fail "scan2d map"
expect_status 2 "$cli" scan2d "$tiny" --signal1 7 --out "$work/bad.txt"

# focus: the lens images the ions after a quarter oscillation, at (pi/2)^2/(2K) = 1.2787 V.
expect_status 0 "$cli" focus "$tiny" --signal 2 --vmin 0.5 --vmax 2.5 --abs-err 0.001 --out "$work/focus.txt" --quiet
vopt=$(sed -n 's/^Vopt = \(.*\) V$/\1/p' "$work/out")
awk -v v="$vopt" 'BEGIN{exit !(v > 1.27 && v < 1.29)}' || fail "focus Vopt $vopt"
[ "$(head -1 "$work/focus.txt")" = "Series Data from Chart:$crlf" ] || fail "focus export header"
grep -q -- '^-- Voltage, \[V\] ------- Beam width (r), \[mm\] --' "$work/focus.txt" || fail "focus export axes"

# optimize: the push that brings the mean X to 1.75 + K*2/2 mm is 2 V.
expect_status 0 "$cli" optimize "$tiny" --signal 1 --account flying --target X=2.7149,1,0 --xsize 0.5 \
    --xabs 1e-4 --frel 0 --nsteps 100 --out "$work/opt.txt" --quiet
push=$(sed -n 's/^signal 1: Push = \(.*\) V$/\1/p' "$work/out")
awk -v v="$push" 'BEGIN{exit !(v > 1.99 && v < 2.01)}' || fail "optimised push $push"
[ "$(head -1 "$work/opt.txt")" = "Optimizing for 1 signals$crlf" ] || fail "optimiser log head"
grep -q '^Result: Score= ' "$work/opt.txt" || fail "optimiser log result"
expect_status 1 "$cli" optimize "$tiny" --out "$work/none.txt" --quiet

# optimize --glbo: the .dat file, and continuing it, and refusing it for another model.
expect_status 0 "$cli" optimize "$tiny" --signal 1 --account flying --target X=2.7149,1,0 --xabs 1e-3 \
    --frel 0 --nsteps 50 --glbo 0,4,2 --nopt-iter 2 --xsize-init 0.5 --out "$work/glbo.dat" --quiet
[ "$(head -1 "$work/glbo.dat")" = " Optimization for model= tiny.wb8$crlf" ] || fail "glbo header"
grep -q '^ NOptIter  = 2' "$work/glbo.dat" || fail "glbo settings"
grep -q '^1  3.00  2.00 ' "$work/glbo.dat" || fail "glbo second node: $(cat "$work/glbo.dat")"
expect_status 0 "$cli" optimize "$tiny" --signal 1 --glbo-load "$work/glbo.dat" --out "$work/glbo2.dat" --quiet
grep -q '^2 of 2 nodes done' "$work/out" || fail "glbo continue"
cp "$tiny" "$work/other.wb8"
expect_status 1 "$cli" optimize "$work/other.wb8" --signal 1 --glbo-load "$work/glbo.dat" --out "$work/glbo3.dat"
grep -q 'GLB Data file from a different Model. Unable to continue!' "$work/err" || fail "glbo model check"

# Options obey the rules of numbers in files, and the limits are options of every subcommand.
expect_status 2 "$cli" optimize "$tiny" --signal 1 --glbo 0,1,1e20 --out "$work/g.dat" --quiet
grep -q 'whole steps' "$work/err" || fail "--glbo steps: $(cat "$work/err")"
for bad in nan inf 1e400 0x10; do
    expect_status 2 "$cli" fly "$work/model.wb8" --stop-ms "$bad" --quiet
done
expect_status 1 "$cli" fly "$work/model.wb8" --max-ion-steps 10 --quiet
grep -q 'ion-steps' "$work/err" || fail "ion-step limit: $(cat "$work/err")"
printf 'Version 2017.05.00\r\nIonGroup = SimpleGroup\r\n   Nions = 100000\r\nend\r\nEND\r\n' >"$work/big.wb8"
expect_status 1 "$cli" --memory-mb 1 info "$work/big.wb8"
grep -q 'Not enough memory: 100000 ions' "$work/err" || fail "memory limit: $(cat "$work/err")"

# A full disk (a file-size limit stands in) fails the run and keeps the previous trajectory.
printf previous >"$work/model.trj"
(ulimit -f 1; "$cli" fly "$work/model.wb8" --stop-ms 0.002 --seed 1 --trajectory --quiet) \
    >/dev/null 2>"$work/err" && fail "fly on a full disk exited 0"
[ "$(cat "$work/model.trj")" = previous ] || fail "previous trajectory lost"
grep -q 'previous trajectory file is kept' "$work/err" || fail "full disk: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "all CLI checks passed"
exit "$failures"
