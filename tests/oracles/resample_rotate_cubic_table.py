#!/usr/bin/python3
"""Prints the fixed-point cubic weight table of the rotation kernels.

Row j (0..1536) is "first second": round(L0(j/512) * 16384) and
round(L1(j/512) * 16384), with L0(s) = -(s-1)(s-2)(s-3)/6 and
L1(s) = s(s-2)(s-3)/2, the Lagrange weights of taps 0 and 1 of four taps at
0, 1, 2, 3.
"""
import numpy as np

s = np.arange(1537, dtype=np.float64) / 512
l0 = -(s - 1) * (s - 2) * (s - 3) / 6
l1 = s * (s - 2) * (s - 3) / 2
for first, second in zip(np.round(l0 * 16384).astype(int), np.round(l1 * 16384).astype(int)):
    print(first, second)
