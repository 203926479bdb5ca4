#!/usr/bin/env python3
"""Writes quadrupole.axx byte by byte from the published layout of the binary harmonic file,
independently of Morvik's own writer, so that the reader is tested against the layout and not
against itself.

A quadrupole (order 2, cosine part A_2 = 1, sine part B_2 = 0.5) on three z planes, each part
in a block of 4*Nfft = 4 values whose last one pads the block; mm_per_gu equals Rnorm, so
V = X^2 - Y^2 - X*Y in grid units on every plane.
"""
import struct
import sys


def extended(x):
    """An 80-bit x87 extended float, little-endian: 64-bit mantissa with its integer bit,
    15-bit exponent biased by 16383, sign."""
    if x == 0:
        return bytes(10)
    sign = 0x8000 if x < 0 else 0
    x = abs(x)
    exponent = 0
    while x >= 2:
        x /= 2
        exponent += 1
    while x < 1:
        x *= 2
        exponent -= 1
    mantissa = int(x * (1 << 63))
    return struct.pack('<QH', mantissa, sign | (exponent + 16383))


nz, nfft, max_order = 3, 1, 2
text = b'hand-made quadrupole'
out = bytes([len(text)]) + text + bytes(100 - len(text))
out += struct.pack('<5i', 0, 0, nz, 4 * nfft, max_order)
out += extended(0.5) + extended(0.5) + extended(4.0)  # mm_per_gu, Rnorm [mm], Rcylinder [gu]
out += bytes([0, 0, 1])                                # only order 2 is present
for value in (1.0, 0.5):  # A_2, then B_2: the three planes and the padding
    out += b''.join(extended(value) for _ in range(nz)) + extended(0.0) * (4 * nfft - nz)
open(sys.argv[1] if len(sys.argv) > 1 else 'quadrupole.axx', 'wb').write(out)
