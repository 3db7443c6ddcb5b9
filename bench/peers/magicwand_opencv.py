"""OpenCV's flood fill as the peer of our magic wand:
magicwand_opencv.py IMAGE.npy X Y TOLERANCE [OURS-MASK.png]

4-connected, FLOODFILL_FIXED_RANGE | FLOODFILL_MASK_ONLY, lo = up = TOLERANCE
on every channel, one thread. Prints time_ms=<ms>; with OURS-MASK.png (255
selected) it compares the selected pixel sets and prints "same=yes pixels=N"
or "same=no differing=N".
"""
import sys
import time

import cv2
import numpy as np


def main():
    img = np.load(sys.argv[1])
    x, y, tol = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    cv2.setNumThreads(1)
    h, w = img.shape[:2]
    mask = np.zeros((h + 2, w + 2), np.uint8)
    flags = 4 | cv2.FLOODFILL_FIXED_RANGE | cv2.FLOODFILL_MASK_ONLY | (1 << 8)
    t0 = time.perf_counter()
    cv2.floodFill(img, mask, (x, y), 0, (tol,) * 3, (tol,) * 3, flags)
    ms = (time.perf_counter() - t0) * 1000
    print("time_ms=%.3f" % ms)
    if len(sys.argv) > 5:
        theirs = mask[1:-1, 1:-1] != 0  # the mask's one-pixel border is OpenCV's own
        ours = cv2.imread(sys.argv[5], cv2.IMREAD_GRAYSCALE)
        if ours is None or ours.shape != theirs.shape:
            print("same=unreadable")
            return
        diff = int(np.count_nonzero((ours != 0) != theirs))
        if diff == 0:
            print("same=yes pixels=%d" % int(np.count_nonzero(theirs)))
        else:
            print("same=no differing=%d" % diff)


if __name__ == "__main__":
    main()
