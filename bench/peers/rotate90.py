"""OpenCV's exact quarter turn (counter-clockwise); prints time_ms=<ms>."""
import sys
import time

import cv2
import numpy as np

img = np.load(sys.argv[1])
cv2.setNumThreads(1)
t = time.perf_counter()
out = cv2.rotate(img, cv2.ROTATE_90_COUNTERCLOCKWISE)
print("time_ms=%.3f" % ((time.perf_counter() - t) * 1000.0))
assert out is not None
