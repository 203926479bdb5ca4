"""Secular frequencies of the Paul-trap example from a fly and NumPy's FFT.

One ion, no gas, sampled every 31.25 ns for 200 µs; the spectrum of z shows the axial secular
frequency beta_z·Omega/4π and its sidebands, compared with Mathieu theory.

    PYTHONPATH=build/default/python python3 examples/python/secular_fft.py [out.png]
"""

import os
import sys

import numpy as np

import morvik

here = os.path.dirname(os.path.abspath(__file__))
m = morvik.load(os.path.join(here, "..", "paul-trap", "paul-trap.wb8"), seed=1)
m.regions[1]["BufferPressure [mTorr]"] = 0
m.groups[1]["Nions"] = 1
m.reset(seed=1)

t, z = [], []
m.fly(stop_ms=0.2, sample_ns=31.25,
      on_sample=lambda model: (t.append(model.ions["t"][0]), z.append(model.ions["z"][0])))
t, z = np.array(t), np.array(z)
spectrum = np.abs(np.fft.rfft((z - z.mean()) * np.hanning(len(z))))
step_ms = np.median(np.diff(t)) * 1e-3  # samples are µs apart; the first may be shorter
freq_khz = np.fft.rfftfreq(len(z), d=step_ms)
peak = freq_khz[np.argmax(spectrum[1:]) + 1]
theory = morvik.secular(r0_mm=5, rf_mhz=1, mass_da=609, rf_v=600)["frequency_khz"]
print(f"axial secular frequency: {peak:.1f} kHz from the fly, {theory:.1f} kHz from Mathieu theory"
      f" (bin width {freq_khz[1]:.1f} kHz)")

if len(sys.argv) > 1:
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("matplotlib is not installed (Debian: python3-matplotlib)")
    plt.semilogy(freq_khz, spectrum)
    plt.axvline(theory, color="r", linestyle="--", label="Mathieu theory")
    plt.xlim(0, 1200)
    plt.xlabel("frequency [kHz]")
    plt.ylabel("|Z(f)|")
    plt.legend()
    plt.savefig(sys.argv[1], dpi=120)
