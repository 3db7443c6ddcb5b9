"""How two results of the same work agree: agree.py OURS.(png|npy) PEER.npy

Prints one line "agree=<text>": "identical", or the largest channel
difference with the PSNR (dB) and the share of differing samples; a mask
result (0 / non-zero) is compared as a set of selected pixels. Sizes that
differ are reported as such (the peer keeps one more or one less row or
column), compared on the common part.
"""
import math
import sys

import numpy as np


def load(path):
    if path.endswith(".npy"):
        return np.load(path)
    import cv2
    a = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if a is None:
        raise SystemExit("agree=unreadable")
    return a


def main(argv):
    ours, theirs = load(argv[1]), load(argv[2])
    mask = len(argv) > 3 and argv[3] == "mask"
    note = ""
    if ours.shape != theirs.shape:
        if ours.ndim != theirs.ndim:
            print("agree=shapes %s vs %s" % (ours.shape, theirs.shape))
            return
        h = min(ours.shape[0], theirs.shape[0])
        w = min(ours.shape[1], theirs.shape[1])
        note = " (sizes %dx%d vs %dx%d)" % (ours.shape[1], ours.shape[0], theirs.shape[1],
                                           theirs.shape[0])
        ours, theirs = ours[:h, :w], theirs[:h, :w]
    if mask:
        a, b = ours != 0, theirs != 0
        diff = int(np.count_nonzero(a != b))
        print("agree=%s%s" % ("same pixels (%d selected)" % int(np.count_nonzero(a)) if diff == 0
                              else "%d pixels differ" % diff, note))
        return
    d = np.abs(ours.astype(np.int16) - theirs.astype(np.int16))
    mx = int(d.max())
    if mx == 0:
        print("agree=identical%s" % note)
        return
    mse = float(np.mean(d.astype(np.float64) ** 2))
    psnr = 10 * math.log10(255.0 ** 2 / mse) if mse > 0 else float("inf")
    share = 100.0 * np.count_nonzero(d) / d.size
    print("agree=max diff %d, PSNR %.1f dB, %.1f%% of samples differ%s" % (mx, psnr, share, note))


if __name__ == "__main__":
    main(sys.argv)
