"""OpenCV's warpAffine with the pack's rotation geometry; prints time_ms=<ms>.

usage: rotate.py IN.npy ANGLE linear|cubic THREADS

The output size and the centre mapping are those of the pack's interpolating
rotation: W' = round(|cos| (W - 1) + |sin| (H - 1)) by H' likewise, the
centre ((W - 1) / 2, (H - 1) / 2) mapped onto ((W' - 1) / 2, (H' - 1) / 2)."""
import math
import sys
import time

import cv2
import numpy as np


def main(argv):
    img = np.load(argv[1])
    angle = float(argv[2])
    flag = {"linear": cv2.INTER_LINEAR, "cubic": cv2.INTER_CUBIC}[argv[3]]
    cv2.setNumThreads(int(argv[4]))
    h, w = img.shape[:2]
    th = math.radians(angle)
    c, s = abs(math.cos(th)), abs(math.sin(th))
    w2, h2 = round(c * (w - 1) + s * (h - 1)), round(s * (w - 1) + c * (h - 1))
    m = cv2.getRotationMatrix2D(((w - 1) / 2.0, (h - 1) / 2.0), angle, 1.0)
    m[0, 2] += (w2 - 1) / 2.0 - (w - 1) / 2.0
    m[1, 2] += (h2 - 1) / 2.0 - (h - 1) / 2.0
    cv2.warpAffine(img[:64, :64], m, (32, 32), flags=flag)  # warm the thread pool
    t = time.perf_counter()
    out = cv2.warpAffine(img, m, (w2, h2), flags=flag, borderMode=cv2.BORDER_CONSTANT)
    ms = (time.perf_counter() - t) * 1000.0
    assert out is not None
    print("time_ms=%.3f" % ms)


if __name__ == "__main__":
    main(sys.argv)
