"""Milliseconds of one memcpy of N bytes (numpy copy between two warm
buffers: one warm-up copy, then the median of 7); the yardstick of the
benchmark table. usage: memcpy.py BYTES"""
import sys
import time

import numpy as np

n = int(sys.argv[1])
a = np.ones(n, np.uint8)
b = np.zeros(n, np.uint8)
np.copyto(b, a)
times = []
for _ in range(7):
    t = time.perf_counter()
    np.copyto(b, a)
    times.append(time.perf_counter() - t)
times.sort()
print("time_ms=%.3f" % (times[3] * 1000.0))
