"""Milliseconds of one memcpy of N bytes (numpy copy of a warm buffer, best of
7); the yardstick of the benchmark table. usage: memcpy.py BYTES"""
import sys
import time

import numpy as np

n = int(sys.argv[1])
a = np.ones(n, np.uint8)
b = np.zeros(n, np.uint8)
best = 1e9
for _ in range(7):
    t = time.perf_counter()
    np.copyto(b, a)
    best = min(best, time.perf_counter() - t)
print("time_ms=%.3f" % (best * 1000.0))
