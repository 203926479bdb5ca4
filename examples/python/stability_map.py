"""The first stability region of the mass-filter example from a 2D scan of the flying share.

    PYTHONPATH=build/default/python python3 examples/python/stability_map.py [out.png]
"""

import os
import sys

import numpy as np

import morvik

here = os.path.dirname(os.path.abspath(__file__))
m = morvik.load(os.path.join(here, "..", "mass-filter", "mass-filter.wb8"), seed=1)
rf, dc, flying = morvik.scan2d(m, signal1=1, v1_start=80, v1_stop=140, n1=12,
                               signal2=2, v2_start=0, v2_stop=24, n2=12, display="F")
passing = [(v, u) for i, v in enumerate(rf) for j, u in enumerate(dc) if flying[i, j] > 50]
tip = max(passing, key=lambda p: p[1])
print(f"highest transmitting cell: V = {tip[0]:g} V, U = {tip[1]:g} V "
      "(Mathieu tip for 100 Da, r0 = 4 mm: V = 115.5 V, U = 19.4 V)")

if len(sys.argv) > 1:
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("matplotlib is not installed (Debian: python3-matplotlib)")
    plt.pcolormesh(rf, dc, np.asarray(flying).T, shading="nearest")
    plt.colorbar(label="flying ions [%]")
    plt.xlabel("RF amplitude V [V]")
    plt.ylabel("DC U [V]")
    plt.savefig(sys.argv[1], dpi=120)
