"""A second magic-wand input: smooth colour ramps with a little hash noise,
whose area around (2000, 1500) at tolerance 20 is large (about 3.1 million
pixels in 360 000 runs), unlike the photo-like bench picture where it is
small. magicwand_inputs.py OUTDIR writes ramps.npy and ramps.vlraw."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_inputs import write_vlraw  # noqa: E402


def ramps(w, h):
    y, x = np.mgrid[0:h, 0:w].astype(np.uint32)
    hsh = (x * np.uint32(73856093)) ^ (y * np.uint32(19349663))
    n = ((hsh >> 7) & 15).astype(np.int64)
    xi, yi = x.astype(np.int64), y.astype(np.int64)
    b = (((xi + yi) >> 5) + n) & 255
    g = (((xi * 3 + yi * 5) >> 8) + n) & 255
    r = (((xi * yi) >> 17) + n) & 255
    return np.dstack([b, g, r]).astype(np.uint8)  # blue, green, red


def main(out):
    os.makedirs(out, exist_ok=True)
    img = ramps(4000, 3000)
    np.save(os.path.join(out, "ramps.npy"), img)
    write_vlraw(os.path.join(out, "ramps.vlraw"), img)


if __name__ == "__main__":
    main(sys.argv[1])
