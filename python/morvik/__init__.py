"""Morvik from Python: load a work bench, edit it through the same parameter rows as the
window's grid, fly it, and read the ions and trajectories as NumPy arrays.

    import morvik
    m = morvik.load("examples/paul-trap/paul-trap.wb8", seed=1)
    m.signals[1]["Amplitude [V]"] = 650
    result = m.fly(stop_ms=0.05)
    print(m.ions["x"].mean())

Errors raise morvik.Error with Morvik's message; warnings go to Python's warnings module and
the log to the "morvik" logger. See docs/python.md.
"""

from ._core import (  # noqa: F401
    Error,
    acceptance,
    focus,
    glbo,
    image_charge,
    Model,
    Rows,
    load,
    optimize,
    read_ions,
    read_trajectory,
    sample,
    scan1d,
    scan2d,
    secular,
    version,
)

__version__ = version()
