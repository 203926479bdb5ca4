"""Runs recorded in HDF5, from the runner and from Python, read with h5py."""

import os
import signal
import subprocess
import time
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import morvik

h5py = pytest.importorskip("h5py")

CLI = os.environ.get("MORVIK_CLI", "morvik-cli")
TRAP = os.path.join(os.environ["MORVIK_EXAMPLES"], "paul-trap", "paul-trap.wb8")


def test_recorded_run_holds_the_final_ions_and_every_sample(tmp_path):
    subprocess.run([CLI, "fly", TRAP, "--seed", "5", "--stop-ms", "0.01", "--sample-step-ns",
                    "1000", "--quiet", "--h5", str(tmp_path / "run.h5"), "--save-ions",
                    str(tmp_path / "run.ic8")], check=True, capture_output=True)
    ions = morvik.read_ions(tmp_path / "run.ic8")
    with h5py.File(tmp_path / "run.h5", "r") as f:
        assert f.attrs["seed"] == 5
        assert f.attrs["model"].startswith("Version")
        assert f["samples/position"].shape[1:] == (200, 3)
        assert len(f["samples/time"]) == f["samples/position"].shape[0] >= 10
        final = f["final/ion_state"][:]
        for column, field in enumerate(("t", "x", "y", "z", "vx", "vy", "vz")):
            np.testing.assert_allclose(final[:, column], ions[field], rtol=1e-12, atol=1e-12)
        # The last sample is the final state.
        np.testing.assert_array_equal(f["samples/position"][-1], final[:, 1:4])
    check_xdmf_reads_every_sample(tmp_path / "run.xmf", tmp_path / "run.h5")


def xdmf_values(item, folder):
    """The values an XDMF data item stands for: an HDF dataset, or a hyperslab of one (start,
    stride and count per axis) as ParaView's reader takes it."""
    if item.get("ItemType") == "HyperSlab":
        spec, source = item.findall("DataItem")
        rows = np.array(spec.text.split(), dtype=int).reshape(3, -1)
        data = xdmf_values(source, folder)
        assert list(data.shape) == [int(d) for d in source.get("Dimensions").split()]
        index = tuple(slice(a, a + s * n, s) for a, s, n in rows.T)
        return data[index].reshape([int(d) for d in item.get("Dimensions").split()])
    assert item.get("Format") == "HDF"
    name, path = item.text.strip().split(":")
    with h5py.File(folder / name, "r") as f:
        data = f[path][:]
    kinds = {("Float", "8"): np.float64, ("UChar", "1"): np.uint8, ("Int", "4"): np.int32}
    assert data.dtype == kinds[item.get("NumberType"), item.get("Precision")]
    return data


def check_xdmf_reads_every_sample(xmf, h5):
    grids = ET.parse(xmf).findall("Domain/Grid/Grid")
    with h5py.File(h5, "r") as f:
        assert len(grids) == len(f["samples/time"])
        for s, grid in enumerate(grids):
            assert float(grid.find("Time").get("Value")) == f["samples/time"][s]
            points = xdmf_values(grid.find("Geometry/DataItem"), xmf.parent)
            np.testing.assert_array_equal(points, f["samples/position"][s])
            attributes = {a.get("Name"): xdmf_values(a.find("DataItem"), xmf.parent)
                          for a in grid.findall("Attribute")}
            assert set(attributes) == {"velocity", "state", "region"}
            for name, values in attributes.items():
                np.testing.assert_array_equal(values, f["samples/" + name][s])


def test_python_fly_records_the_same_file(tmp_path):
    m = morvik.load(TRAP, seed=5)
    m.fly(stop_ms=0.01, sample_ns=1000, h5=tmp_path / "py.h5")
    with h5py.File(tmp_path / "py.h5", "r") as f:
        np.testing.assert_array_equal(f["final/ion_state"][:, 3], m.ions["z"])


def test_killed_run_leaves_a_readable_file(tmp_path):
    path = tmp_path / "killed.h5"
    proc = subprocess.Popen([CLI, "fly", TRAP, "--seed", "1", "--stop-ms", "100",
                             "--sample-step-ns", "100", "--quiet", "--h5", str(path)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        time.sleep(0.5)
        if path.exists() and path.stat().st_size > 200_000:
            break
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    # Written in single-writer/multiple-reader mode: readers open it as such.
    with h5py.File(path, "r", swmr=True) as f:
        n = len(f["samples/time"])
        assert n > 2
        assert f["samples/position"].shape == (n, 200, 3)
        assert np.all(np.diff(f["samples/time"][:]) > 0)
