"""OpenCV's Gaussian blur as the peer of ours: blur_opencv.py IMAGE.npy RADIUS THREADS [OURS.png]

The kernel covers the same taps as ours: sigma = RADIUS and size 2t + 1, t the
half-width left after trimming the 201-tap kernel to its non-zero 16.16
weights; edges are replicated. Prints time_ms=<ms>; with OURS.png it also
prints maxdiff=<largest channel difference> between the two results.
"""
import math
import sys
import time

import cv2
import numpy as np


def half_width(radius):
    g = [math.exp(-((i / radius) ** 2) / 2) for i in range(-100, 101)]
    s = 0.0
    for v in g:
        s += v
    w = [round(v * 65536 / s) for v in g]  # round half to even, as ours
    t = 100
    while t > 1 and w[100 + t] == 0 and w[100 - t] == 0:
        t -= 1
    return t


def main():
    img = np.load(sys.argv[1])
    radius = float(sys.argv[2])
    cv2.setNumThreads(int(sys.argv[3]))
    k = 2 * half_width(radius) + 1
    t0 = time.perf_counter()
    out = cv2.GaussianBlur(img, (k, k), sigmaX=radius, sigmaY=radius,
                           borderType=cv2.BORDER_REPLICATE)
    ms = (time.perf_counter() - t0) * 1000
    print("time_ms=%.3f" % ms)
    if len(sys.argv) > 4:
        ours = cv2.imread(sys.argv[4], cv2.IMREAD_UNCHANGED)
        if ours is None or ours.shape != out.shape:
            print("maxdiff=unreadable")
        else:
            print("maxdiff=%d" % int(np.abs(ours.astype(np.int16) - out.astype(np.int16)).max()))


if __name__ == "__main__":
    main()
