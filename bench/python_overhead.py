"""Flying from Python against flying from the runner, in the same minutes: the Paul-trap
example with 5000 ions and no gas for 20 µs, best of five runs of each (wall clock).

    PYTHONPATH=build/default/python python3 bench/python_overhead.py [build/default]
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy  # noqa: F401  (imported by any NumPy user; its first import costs ~0.1 s)

import morvik

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
cli = os.path.join(build, "apps", "morvik-cli", "morvik-cli")
here = os.path.dirname(os.path.abspath(__file__))
source = os.path.join(here, "..", "examples", "paul-trap", "paul-trap.wb8")

with tempfile.TemporaryDirectory() as work:
    model = morvik.load(source, seed=1)
    model.groups[1]["Nions"] = 5000
    model.regions[1]["BufferPressure [mTorr]"] = 0
    path = os.path.join(work, "trap.wb8")
    model.save(path)

    def runner():
        start = time.perf_counter()
        subprocess.run([cli, "fly", path, "--seed", "1", "--stop-ms", "0.02", "--threads", "1",
                        "--quiet"], check=True, capture_output=True)
        return time.perf_counter() - start

    def python():
        start = time.perf_counter()
        m = morvik.load(path, seed=1)
        m.fly(stop_ms=0.02, threads=1)
        return time.perf_counter() - start

    times = {"runner": [], "python": []}
    for _ in range(5):
        times["runner"].append(runner())
        times["python"].append(python())
    best = {k: min(v) for k, v in times.items()}
    print(f"runner {best['runner']:.3f} s, python {best['python']:.3f} s, "
          f"python costs {100 * (best['python'] / best['runner'] - 1):+.1f} %")
    m = morvik.load(path, seed=1)
    m.groups[1]["Nions"] = 1_000_000
    m.reset(seed=1)
    m.ions  # the first array made by the module imports NumPy's C API
    start = time.perf_counter()
    ions = m.ions
    x = ions["x"]
    print(f"m.ions of {len(ions)} ions and its x column: {1e3 * (time.perf_counter() - start):.3f} ms")
