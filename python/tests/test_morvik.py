"""The Python module against the runner: the same model, seed and settings must give the same
files and ions, and failures must reach Python as exceptions."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import morvik

CLI = os.environ.get("MORVIK_CLI", "morvik-cli")
EXAMPLES = os.environ["MORVIK_EXAMPLES"]
TRAP = os.path.join(EXAMPLES, "paul-trap", "paul-trap.wb8")
FILTER = os.path.join(EXAMPLES, "mass-filter", "mass-filter.wb8")


def cli(*args):
    subprocess.run([CLI, *args], check=True, capture_output=True)


def test_edit_and_save_equal_the_runner(tmp_path):
    m = morvik.load(TRAP, seed=1)
    assert "signal 1: \"RF 1 MHz\" COSine, amplitude 600 V" in str(m)
    # The file names itself: the same name in two folders.
    (tmp_path / "python").mkdir()
    (tmp_path / "runner").mkdir()
    m.save(tmp_path / "python" / "trap.wb8")
    cli("save", TRAP, str(tmp_path / "runner" / "trap.wb8"))
    assert (tmp_path / "python" / "trap.wb8").read_bytes() == \
        (tmp_path / "runner" / "trap.wb8").read_bytes()
    # An edit goes through the grid's rows and is saved like any other.
    m.signals[1]["Amplitude [V]"] = 650
    m.groups[1]["Nions"] = 20
    assert m.signals[1]["Amplitude [V]"] == 650
    m.save(tmp_path / "edited.wb8")
    again = morvik.load(tmp_path / "edited.wb8")
    assert again.signals[1]["Amplitude [V]"] == 650
    assert again.groups[1]["Nions"] == 20
    assert len(again.regions) == 2 and len(again.signals) == 1


def test_fly_equals_the_runner_ion_by_ion(tmp_path):
    cli("fly", TRAP, "--seed", "7", "--stop-ms", "0.02", "--quiet",
        "--save-ions", str(tmp_path / "runner.ic8"))
    m = morvik.load(TRAP, seed=7)
    result = m.fly(stop_ms=0.02)
    assert result["flying"] == 200 and result["seed"] == 7
    ours = m.ions
    theirs = morvik.read_ions(tmp_path / "runner.ic8")
    assert ours.shape == theirs.shape == (200,)
    for field in ("t", "x", "y", "z", "vx", "vy", "vz"):
        np.testing.assert_allclose(ours[field], theirs[field], rtol=1e-12, atol=1e-12)
    # A view, not a copy: the store's memory.
    assert not ours.flags["OWNDATA"]


def test_samples_reach_a_callback():
    m = morvik.load(TRAP, seed=1)
    times = []
    m.fly(stop_ms=0.005, sample_ns=1000, on_sample=lambda model: times.append(model.ions["t"][0]))
    assert len(times) >= 4
    assert np.all(np.diff(times) > 0)


def test_scan_equals_the_runner(tmp_path):
    args = ["--seed", "1", "--stop-ms", "0.01", "--signal", "1", "--start", "100",
            "--stop", "140", "--step", "20", "--result", "flying"]
    cli("scan1d", FILTER, "--out", str(tmp_path / "scan.txt"), "--quiet", *args)
    runner = np.loadtxt(tmp_path / "scan.txt")
    m = morvik.load(FILTER, seed=1)
    ours = morvik.scan1d(m, signal=1, start=100, stop=140, step=20, result="flying",
                         stop_ms=0.01)
    np.testing.assert_allclose(ours, runner.reshape(ours.shape), rtol=1e-12)


def test_trajectory_and_secular(tmp_path):
    model = tmp_path / "trap.wb8"
    model.write_bytes(open(TRAP, "rb").read())
    cli("fly", str(model), "--seed", "1", "--stop-ms", "0.003", "--trajectory", "--quiet")
    trj = [p for p in os.listdir(tmp_path) if p.lower().endswith(".trj")]
    assert trj
    times, states = morvik.read_trajectory(tmp_path / trj[0])
    assert states.shape[1:] == (200, 7) and len(times) == states.shape[0] > 1
    # The secular frequency of the ideal trap: q = 4eV/(m r0² Ω²) and beta from Mathieu theory.
    s = morvik.secular(r0_mm=5, rf_mhz=1, mass_da=609, rf_v=600)
    assert s["q"] == pytest.approx(0.3853, abs=1e-4)
    assert 139 < s["frequency_khz"] < 142


def test_errors_raise_with_the_message(tmp_path):
    with pytest.raises(morvik.Error, match="File not found"):
        morvik.load(tmp_path / "missing.wb8")
    m = morvik.load(TRAP, seed=1)
    with pytest.raises(KeyError, match="no row \"Volume\""):
        m.signals[1]["Volume"] = 3
    with pytest.raises(IndexError):
        m.signals[5]
    with pytest.raises(morvik.Error):
        morvik.read_ions(tmp_path / "missing.ic8")


def test_ctrl_c_stops_a_long_fly():
    script = textwrap.dedent(f"""
        import sys, morvik
        m = morvik.load({TRAP!r}, seed=1)
        m.groups[1]["Nions"] = 2000
        m.reset(seed=1)
        print("flying", flush=True)
        try:
            m.fly(stop_ms=1000)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(3)
    """)
    # A flight long enough to interrupt is beyond the default limit of ion-steps.
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, MORVIK_MAX_ION_STEPS="1e13"))
    assert proc.stdout.readline().strip() == "flying"
    time.sleep(1.0)
    start = time.monotonic()
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=60)
    assert proc.returncode == 3 and "interrupted" in out
    assert time.monotonic() - start < 10


def test_focus_equals_the_runner(tmp_path):
    lens = os.path.join(EXAMPLES, "einzel-lens", "einzel-lens.wb8")
    cli("focus", lens, "--seed", "1", "--signal", "1", "--vmin", "40", "--vmax", "120",
        "--out", str(tmp_path / "focus.txt"), "--quiet")
    rows = [line.split() for line in open(tmp_path / "focus.txt")]
    runner = np.array([[float(a), float(b)] for a, b in (r for r in rows if len(r) == 2)])
    ours = morvik.focus(morvik.load(lens, seed=1), signal=1, v_min=40, v_max=120)
    np.testing.assert_allclose(ours["voltages"], runner[:, 0], rtol=1e-13)
    np.testing.assert_allclose(ours["widths"], runner[:, 1], rtol=1e-13)
    assert ours["waist_mm"] == pytest.approx(2 * ours["width_mm"])


def test_sampled_ion_shows_the_secular_frequency():
    m = morvik.load(TRAP, seed=1)
    m.regions[1]["BufferPressure [mTorr]"] = 0
    r = morvik.sample(m, ion=1, step_ns=100, samples_index=12)
    assert len(r["z"]) == 4096
    half = len(r["spectrum_z"]) // 2
    peak = (np.argmax(r["spectrum_z"][1:half]) + 1) * r["df_khz"]
    theory = morvik.secular(r0_mm=5, rf_mhz=1, mass_da=609, rf_v=600)["frequency_khz"]
    assert abs(peak - theory) <= r["df_khz"]


def test_settings_are_the_window_state_the_runner_reads(tmp_path):
    m = morvik.load(TRAP, seed=1)
    assert m.settings["ESB_Tstop_ms"] == "0.1"
    m.settings["ESB_Tstop_ms"] = 0.004
    assert m.fly()["time_us"] == pytest.approx(4.0)
    (tmp_path / "a").mkdir()
    m.save(tmp_path / "a" / "trap.wb8")
    assert morvik.load(tmp_path / "a" / "trap.wb8").settings["ESB_Tstop_ms"] == "0.004"
    with pytest.raises(KeyError):
        m.settings["No_Such_Control"]


def test_image_charge_and_acceptance_equal_the_runner(tmp_path):
    penning = os.path.join(EXAMPLES, "penning-trap", "penning-trap.wb8")
    out = subprocess.run([CLI, "image-charge", penning, "--seed", "1", "--out",
                          str(tmp_path / "ic.txt"), "--quiet"], check=True, capture_output=True,
                         text=True).stdout
    runner = [float(line.split(" at ")[1].split()[0]) for line in out.splitlines()
              if line.startswith("peak")]
    ours = morvik.image_charge(morvik.load(penning, seed=1))
    assert [p["frequency_khz"] for p in ours["spectra"][-1]["peaks"]] == pytest.approx(runner)

    cli("acceptance", TRAP, "--seed", "1", "--runs", "2", "--stop-ms", "0.005", "--out",
        str(tmp_path / "acc.txt"), "--quiet")
    rows = np.array([[float(v) for v in line.split()] for line in open(tmp_path / "acc.txt")
                     if len(line.split()) == 8])
    acc = morvik.acceptance(morvik.load(TRAP, seed=1), runs=2, stop_ms=0.005)
    assert acc["total"] == 400 and acc["ions"].shape == (400, 7)
    # The runner writes colour, t, x, vx, y, vy, z, vz.
    np.testing.assert_allclose(acc["ions"][:, [0, 1, 4, 2, 5, 3, 6]], rows[:, 1:], rtol=1e-12,
                               atol=1e-14)


def test_optimize_equals_the_runner(tmp_path):
    lens = os.path.join(EXAMPLES, "einzel-lens", "einzel-lens.wb8")
    out = subprocess.run([CLI, "optimize", lens, "--seed", "1", "--signal", "1", "--nsteps", "15",
                          "--out", str(tmp_path / "opt.txt"), "--quiet"], check=True,
                         capture_output=True, text=True).stdout
    amplitude = float(out.split("Lens voltage = ")[1].split()[0])
    score = float(out.split("Score= ")[1].split()[0])
    m = morvik.load(lens, seed=1)
    r = morvik.optimize(m, signals=[1], nsteps=15)
    assert r["amplitudes"][1] == pytest.approx(amplitude, rel=1e-12)
    assert r["score"] == pytest.approx(score, abs=1e-12)
    assert m.signals[1]["Amplitude [V]"] == pytest.approx(amplitude, rel=1e-12)


def test_ion_groups_follow_the_store():
    m = morvik.load(TRAP, seed=1)
    assert np.all(m.ion_groups == 1) and len(m.ion_groups) == 200


def test_grid_of_starts_equals_the_runner(tmp_path):
    lens = os.path.join(EXAMPLES, "einzel-lens", "einzel-lens.wb8")
    out = subprocess.run([CLI, "optimize", lens, "--seed", "1", "--signal", "1", "--nsteps", "4",
                          "--glbo", "40,120,3", "--nopt-iter", "2", "--target", "X=0,0,1",
                          "--account", "all", "--out", str(tmp_path / "glbo.dat"), "--quiet"],
                         check=True, capture_output=True, text=True).stdout
    rows = np.array([[float(v) for v in line.split()] for line in open(tmp_path / "glbo.dat")
                     if line.split() and line.split()[0].isdigit() and len(line.split()) == 7])
    m = morvik.load(lens, seed=1)
    # The merit of the runner's options, as the window keeps it: the spread of x over all ions.
    m.settings["ESBEdit_OPT_dXscore"] = 1
    m.settings["RG_OPT_AccountFor"] = 2
    r = morvik.glbo(m, signals=[1], limits=[(40, 120, 3)], nsteps=4, nopt_iter=2,
                    save=tmp_path / "py.dat")
    assert r["node_count"] == r["nodes_done"] == 3 and sum(r["histogram"]) == 3
    # The file keeps two decimals; the runner prints the best score in full.
    ours = np.column_stack([np.arange(3), r["start"], r["final"], r["score"], r["tof_us"],
                            r["dt"], r["dy_mm"]])
    np.testing.assert_allclose(ours, rows, rtol=0, atol=0.005 + 1e-9)
    assert 0 < r["score"].min() < r["score"].max()
    assert f"best node {r['best_node']}:" in out
    assert r["score"][r["best_node"]] == pytest.approx(
        float(out.split("Score= ")[1].split()[0]), rel=1e-12)
    assert (tmp_path / "py.dat").read_text() == (tmp_path / "glbo.dat").read_text()
    # Limits that make no grid are refused with the runner's message, a search of another
    # model too.
    with pytest.raises(morvik.Error, match="Signal Limits are invalid"):
        morvik.glbo(morvik.load(lens, seed=1), signals=[1], limits=[(120, 40, 3)])
    with pytest.raises(morvik.Error, match="different Model"):
        morvik.glbo(morvik.load(TRAP, seed=1), signals=[1], load=tmp_path / "py.dat")


def test_cross_sections_are_edited_through_their_rows(tmp_path):
    m = morvik.load(TRAP, seed=1)
    assert len(m.cross_sections) == 1
    cs = m.cross_sections[1]
    assert cs["Description"] == "Reserpine in helium" and cs["Model"] == 2
    cs["Model"] = "VSS"
    assert "VssOmega" in m.cross_sections[1]
    with pytest.raises(morvik.Error, match="viscosity exponent must lie in 0.5 .. 1"):
        m.cross_sections[1]["VssOmega"] = 1.5
    m.cross_sections[1]["VssOmega"] = 0.7
    with pytest.raises(KeyError):
        m.cross_sections[1]["RefCS [A**2]"]
    with pytest.raises(IndexError):
        m.cross_sections[2]
    (tmp_path / "a").mkdir()
    m.save(tmp_path / "a" / "trap.wb8")
    again = morvik.load(tmp_path / "a" / "trap.wb8")
    assert again.cross_sections[1]["VssOmega"] == 0.7
    assert again.cross_sections[1]["Model"] == 6
    # The edited model flies: its ions meet the soft-sphere gas.
    assert again.fly(stop_ms=0.002)["collisions"] > 0


@pytest.mark.parametrize("call, message", [
    (lambda m: morvik.scan1d(m, start=1, stop=2, step=1, parameter="volume"),
     'parameter is "amplitude", "energy" or "mass", not "volume"'),
    (lambda m: morvik.focus(m, v_min=1, v_max=2, axis="w"), 'axis is "x", "y" or "z", not "w"'),
    (lambda m: morvik.image_charge(m, mode="voltage"),
     'mode is "charge" or "current", not "voltage"'),
])
def test_a_word_out_of_its_choices_is_refused_with_the_choices(call, message):
    with pytest.raises(ValueError) as raised:
        call(morvik.load(TRAP, seed=1))
    assert str(raised.value) == message
