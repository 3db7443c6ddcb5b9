"""Colour quantizer peers; prints time_ms=<ms> (and psnr=<dB>).

usage: quantize.py pil-mediancut|pil-octree IN.npy COLORS [--repeat N]
       quantize.py psnr ORIGINAL.npy RESULT.png
       quantize.py cli OUT.png ORIGINAL.npy -- COMMAND...   (times a command-line peer)

Pillow is timed in-process: with --repeat N one warm-up call, then the median
of N calls. A command-line peer is one whole cold command (reading and
writing its PNG files included): it has no in-process form here."""
import subprocess
import sys
import time

import numpy as np


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10.0 * np.log10(255.0 * 255.0 / mse)


def load_png_bgr(path):
    from PIL import Image
    rgb = np.asarray(Image.open(path).convert("RGB"))
    return rgb[:, :, ::-1]


def main(argv):
    mode = argv[1]
    if mode == "psnr":
        print("psnr=%.2f" % psnr(np.load(argv[2]), load_png_bgr(argv[3])))
        return
    if mode == "cli":
        out, original = argv[2], argv[3]
        cmd = argv[argv.index("--") + 1:]
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ms = (time.perf_counter() - t) * 1000.0
        print("time_ms=%.3f psnr=%.2f" % (ms, psnr(np.load(original), load_png_bgr(out))))
        return
    from PIL import Image
    img = np.load(argv[2])
    colors = int(argv[3])
    repeat = int(argv[argv.index("--repeat") + 1]) if "--repeat" in argv else 0
    pim = Image.fromarray(np.ascontiguousarray(img[:, :, ::-1]), "RGB")
    method = {"pil-mediancut": Image.Quantize.MEDIANCUT, "pil-octree": Image.Quantize.FASTOCTREE}[mode]
    times = []
    if repeat:
        q = pim.quantize(colors, method=method)  # the warm-up
    for _ in range(max(repeat, 1)):
        t = time.perf_counter()
        q = pim.quantize(colors, method=method)
        times.append((time.perf_counter() - t) * 1000.0)
    times.sort()
    n = len(times)
    ms = times[n // 2] if n % 2 else (times[n // 2 - 1] + times[n // 2]) / 2
    back = np.asarray(q.convert("RGB"))[:, :, ::-1]
    print("time_ms=%.3f psnr=%.2f" % (ms, psnr(img, back)))


if __name__ == "__main__":
    main(sys.argv)
