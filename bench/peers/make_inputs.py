"""Deterministic benchmark inputs: a photo-like 4000 x 3000 picture (gradients,
noise, sharp edges), its gray twin and a 1000 x 750 picture for upscaling,
each as .npy (Python peers), .vlraw (the pack's raw bitmap stream) and .v
(libvips' own format, written by the vips command)."""
import os
import struct
import subprocess
import sys

import numpy as np


def photo_like(w, h, seed):
    rng = np.random.RandomState(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    r = x * 255.0 / w
    g = y * 255.0 / h
    b = (x + y) * 255.0 / (w + h) + 40.0 * np.sin((x - w / 2) * 0.01) * np.cos((y - h / 2) * 0.013)
    tiles = ((x // 97 + y // 61) % 5) == 0  # hard-edged blocks
    r = np.where(tiles, 255.0 - r, r)
    g = np.where(tiles, 40.0, g)
    b = np.where(tiles, 220.0, b)
    noise = rng.randint(-16, 16, size=(h, w)).astype(np.float32)
    img = np.stack([b + noise, g + noise, r + noise], axis=2)  # blue, green, red
    return np.clip(img, 0, 255).astype(np.uint8)


def write_vlraw(path, img):
    h, w = img.shape[:2]
    fmt = 3 if img.ndim == 2 else 5  # vl8g or vl24RGB
    bpp = 8 if fmt == 3 else 24
    row_len = ((w * bpp + 31) // 32) * 4
    rows = img.reshape(h, -1)
    pad = row_len - rows.shape[1]
    if pad:
        rows = np.concatenate([rows, np.zeros((h, pad), np.uint8)], axis=1)
    with open(path, "wb") as f:
        f.write(b"TVLBITMAPRAW")
        f.write(struct.pack("<ii", 0, 0))          # version, palette count
        f.write(struct.pack("<iiBBi", w, h, fmt, 0, 256))
        f.write(struct.pack("<dd", 0.0, 0.0))      # display range
        f.write(struct.pack("<iiii", 0, 0, 0, 0))  # channel offsets
        f.write(struct.pack("<Bii", 0, 0, 32))     # has offset, contrast, row alignment
        f.write(np.ascontiguousarray(rows).tobytes())
        f.write(b"\x00")                           # no alpha


def main(out):
    os.makedirs(out, exist_ok=True)
    big = photo_like(4000, 3000, 1)
    small = photo_like(1000, 750, 2)
    gray = (big[:, :, 2].astype(np.uint32) * 21 + big[:, :, 1].astype(np.uint32) * 71 +
            big[:, :, 0].astype(np.uint32) * 8) // 100
    gray = gray.astype(np.uint8)
    import cv2
    for name, img in (("big", big), ("small", small), ("gray", gray)):
        np.save(os.path.join(out, name + ".npy"), img)
        write_vlraw(os.path.join(out, name + ".vlraw"), img)
        png = os.path.join(out, name + ".png")
        cv2.imwrite(png, img)
        subprocess.run(["vips", "copy", png, os.path.join(out, name + ".v")], check=True)


if __name__ == "__main__":
    main(sys.argv[1])
