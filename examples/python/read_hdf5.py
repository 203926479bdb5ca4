"""A run recorded in HDF5, read back with h5py: the radius of the Paul-trap cloud over time.

    build/default/apps/morvik-cli/morvik-cli fly examples/paul-trap/paul-trap.wb8 --seed 1 \\
        --sample-step-ns 1000 --h5 run.h5
    python3 examples/python/read_hdf5.py run.h5
"""

import sys

import h5py
import numpy as np

with h5py.File(sys.argv[1] if len(sys.argv) > 1 else "run.h5", "r") as f:
    print(f"seed {f.attrs['seed']}, {f.attrs['ion_count']} ions, Morvik {f.attrs['morvik_version']}")
    t = f["samples/time"][:]
    position = f["samples/position"]  # (samples, ions, 3), read sample by sample
    for s in range(0, len(t), max(1, len(t) // 10)):
        xyz = position[s]
        r = np.sqrt(xyz[:, 0] ** 2 + xyz[:, 1] ** 2)
        print(f"t = {t[s]:8.2f} us   rms r = {np.sqrt(np.mean(r ** 2)):.3f} mm   "
              f"rms z = {np.sqrt(np.mean(xyz[:, 2] ** 2)):.3f} mm")
    if "final" in f:
        print("flying at the end:", int(np.sum(f["final/state"][:] == 0)))
