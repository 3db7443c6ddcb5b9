"""One timed operation of a Python peer on an .npy input; prints time_ms=<ms>.

usage: resize.py cv2|pil resize IN.npy W H FILTER THREADS
       resize.py cv2|pil gray IN.npy THREADS
FILTER: nearest, area, box, bilinear, bicubic, lanczos (cv2: LANCZOS4)."""
import sys
import time

import numpy as np


def main(argv):
    lib, op, path = argv[1], argv[2], argv[3]
    img = np.load(path)
    if lib == "cv2":
        import cv2
        threads = int(argv[-1])
        cv2.setNumThreads(threads)
        flags = {"nearest": cv2.INTER_NEAREST, "area": cv2.INTER_AREA, "bilinear": cv2.INTER_LINEAR,
                 "bicubic": cv2.INTER_CUBIC, "lanczos": cv2.INTER_LANCZOS4}
        if op == "resize":
            w, h, flag = int(argv[4]), int(argv[5]), flags[argv[6]]
            cv2.resize(img[:64, :64], (16, 16), interpolation=flag)  # warm the thread pool
            t = time.perf_counter()
            out = cv2.resize(img, (w, h), interpolation=flag)
        else:
            cv2.cvtColor(img[:64, :64], cv2.COLOR_BGR2GRAY)
            t = time.perf_counter()
            out = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    else:
        from PIL import Image
        pim = Image.fromarray(img, "RGB")
        flags = {"nearest": Image.NEAREST, "box": Image.BOX, "bilinear": Image.BILINEAR,
                 "bicubic": Image.BICUBIC, "lanczos": Image.LANCZOS}
        if op == "resize":
            w, h, flag = int(argv[4]), int(argv[5]), flags[argv[6]]
            t = time.perf_counter()
            out = pim.resize((w, h), flag)
        else:
            t = time.perf_counter()
            out = pim.convert("L")
    ms = (time.perf_counter() - t) * 1000.0
    assert out is not None
    print("time_ms=%.3f" % ms)


if __name__ == "__main__":
    main(sys.argv)
