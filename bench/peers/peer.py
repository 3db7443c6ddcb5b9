"""The peers of the benchmark table, each measured in-process and warm, the
same way as `vltool --time --repeat N` measures ours: the input is loaded and
the output buffer allocated once, one warm-up call, then N timed calls; prints
time_ms=<median of the N> (and the fastest and slowest). With --save OUT.npy
the result of the last call is written for the agreement check (agree.py).

usage: peer.py LIB OP IN.npy [ARGS...] [--threads T] [--repeat N] [--save OUT.npy]

  cv2 blur IN R same|default     GaussianBlur: the same taps as ours (size
                                 2t + 1, replicated edges) or the size OpenCV
                                 picks for the sigma with its default edges
  cv2 gray IN                    cvtColor BGR -> GRAY
  cv2 resize IN W H FLAG         resize, FLAG nearest|area|linear|cubic|lanczos
  cv2 rotate IN ANGLE linear|cubic  warpAffine with the pack's geometry
  cv2 rotate90 IN                rotate, 90 degrees counter-clockwise
  cv2 floodfill IN X Y TOL       floodFill, 4-connected, fixed range, mask only
  pil gray IN | pil resize IN W H FILTER (box|bilinear|bicubic|lanczos)
  vips gray IN | vips shrink IN F | vips reduce IN F KERNEL | vips resize IN SCALE KERNEL
                                 libvips through its C API (ctypes), the
                                 operation cache off, the result written to memory

OpenCV writes into a preallocated dst= array. Pillow and libvips have no way
to hand them the output buffer, so they allocate it in every call (as their
users' programs do).
"""
import ctypes
import math
import sys
import time

import numpy as np


def options(argv):
    opts = {"--threads": "1", "--repeat": "7", "--save": ""}
    rest = []
    i = 0
    while i < len(argv):
        if argv[i] in opts:
            opts[argv[i]] = argv[i + 1]
            i += 2
        else:
            rest.append(argv[i])
            i += 1
    return rest, int(opts["--threads"]), int(opts["--repeat"]), opts["--save"]


def measure(call, repeat, prepare=None):
    """One warm-up call, then `repeat` timed calls; returns (median, fastest, slowest, result)."""
    if prepare:
        prepare()
    out = call()
    times = []
    for _ in range(repeat):
        if prepare:
            prepare()
        t = time.perf_counter()
        out = call()
        times.append((time.perf_counter() - t) * 1000.0)
    times.sort()
    n = len(times)
    med = times[n // 2] if n % 2 else (times[n // 2 - 1] + times[n // 2]) / 2
    return med, times[0], times[-1], out


def blur_half_width(radius):
    """The half-width of our kernel: 201 taps trimmed to the non-zero 16.16 weights."""
    g = [math.exp(-((i / radius) ** 2) / 2) for i in range(-100, 101)]
    s = 0.0
    for v in g:
        s += v
    w = [round(v * 65536 / s) for v in g]  # round half to even, as ours
    t = 100
    while t > 1 and w[100 + t] == 0 and w[100 - t] == 0:
        t -= 1
    return t


def rotate_matrix(img, angle):
    h, w = img.shape[:2]
    th = math.radians(angle)
    c, s = abs(math.cos(th)), abs(math.sin(th))
    w2, h2 = round(c * (w - 1) + s * (h - 1)), round(s * (w - 1) + c * (h - 1))
    import cv2
    m = cv2.getRotationMatrix2D(((w - 1) / 2.0, (h - 1) / 2.0), angle, 1.0)
    m[0, 2] += (w2 - 1) / 2.0 - (w - 1) / 2.0
    m[1, 2] += (h2 - 1) / 2.0 - (h - 1) / 2.0
    return m, w2, h2


def run_cv2(op, img, args, threads, repeat):
    import cv2
    cv2.setNumThreads(threads)
    prepare = None
    if op == "blur":
        radius = float(args[0])
        out = np.empty_like(img)
        if args[1] == "same":
            k = 2 * blur_half_width(radius) + 1
            call = lambda: cv2.GaussianBlur(img, (k, k), sigmaX=radius, sigmaY=radius, dst=out,
                                            borderType=cv2.BORDER_REPLICATE)
        else:
            call = lambda: cv2.GaussianBlur(img, (0, 0), sigmaX=radius, dst=out)
    elif op == "gray":
        out = np.empty(img.shape[:2], np.uint8)
        call = lambda: cv2.cvtColor(img, cv2.COLOR_BGR2GRAY, dst=out)
    elif op == "resize":
        w, h = int(args[0]), int(args[1])
        flag = {"nearest": cv2.INTER_NEAREST, "area": cv2.INTER_AREA, "linear": cv2.INTER_LINEAR,
                "cubic": cv2.INTER_CUBIC, "lanczos": cv2.INTER_LANCZOS4}[args[2]]
        out = np.empty((h, w) + img.shape[2:], np.uint8)
        call = lambda: cv2.resize(img, (w, h), dst=out, interpolation=flag)
    elif op == "rotate":
        m, w2, h2 = rotate_matrix(img, float(args[0]))
        flag = {"linear": cv2.INTER_LINEAR, "cubic": cv2.INTER_CUBIC}[args[1]]
        out = np.empty((h2, w2) + img.shape[2:], np.uint8)
        call = lambda: cv2.warpAffine(img, m, (w2, h2), dst=out, flags=flag,
                                      borderMode=cv2.BORDER_CONSTANT)
    elif op == "rotate90":
        out = np.empty((img.shape[1], img.shape[0]) + img.shape[2:], np.uint8)
        call = lambda: cv2.rotate(img, cv2.ROTATE_90_COUNTERCLOCKWISE, dst=out)
    elif op == "floodfill":
        x, y, tol = int(args[0]), int(args[1]), int(args[2])
        h, w = img.shape[:2]
        mask = np.zeros((h + 2, w + 2), np.uint8)
        flags = 4 | cv2.FLOODFILL_FIXED_RANGE | cv2.FLOODFILL_MASK_ONLY | (255 << 8)
        prepare = lambda: mask.fill(0)

        def call():
            cv2.floodFill(img, mask, (x, y), 0, (tol,) * 3, (tol,) * 3, flags)
            return mask[1:-1, 1:-1]
    else:
        raise SystemExit("peer.py: unknown cv2 operation " + op)
    return measure(call, repeat, prepare)


def run_pil(op, img, args, repeat):
    from PIL import Image
    pim = Image.fromarray(np.ascontiguousarray(img[:, :, ::-1]), "RGB")  # Pillow is RGB
    if op == "gray":
        call = lambda: pim.convert("L")
    elif op == "resize":
        w, h = int(args[0]), int(args[1])
        f = {"nearest": Image.NEAREST, "box": Image.BOX, "bilinear": Image.BILINEAR,
             "bicubic": Image.BICUBIC, "lanczos": Image.LANCZOS}[args[2]]
        call = lambda: pim.resize((w, h), f)
    else:
        raise SystemExit("peer.py: unknown pil operation " + op)
    med, lo, hi, out = measure(call, repeat)
    a = np.asarray(out)
    if a.ndim == 3:
        a = a[:, :, ::-1]  # back to blue, green, red
    return med, lo, hi, a


class Vips:
    """The few libvips entry points the table needs, through ctypes."""

    B_W = 1

    def __init__(self, threads):
        self.lib = ctypes.CDLL("libvips.so.42")
        self.glib = ctypes.CDLL("libglib-2.0.so.0")
        self.gobj = ctypes.CDLL("libgobject-2.0.so.0")
        lib = self.lib
        if lib.vips_init(b"peer") != 0:
            raise SystemExit("peer.py: vips_init failed")
        lib.vips_cache_set_max(0)
        lib.vips_concurrency_set(threads)
        lib.vips_image_new_from_memory.restype = ctypes.c_void_p
        lib.vips_image_new_from_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_int, ctypes.c_int]
        lib.vips_image_write_to_memory.restype = ctypes.c_void_p
        lib.vips_image_write_to_memory.argtypes = [ctypes.c_void_p,
                                                   ctypes.POINTER(ctypes.c_size_t)]
        self.gobj.g_object_unref.argtypes = [ctypes.c_void_p]
        self.glib.g_free.argtypes = [ctypes.c_void_p]
        self.lib.vips_image_get_width.argtypes = [ctypes.c_void_p]
        self.lib.vips_image_get_height.argtypes = [ctypes.c_void_p]
        self.lib.vips_image_get_bands.argtypes = [ctypes.c_void_p]

    def image(self, arr):
        arr = np.ascontiguousarray(arr)
        bands = 1 if arr.ndim == 2 else arr.shape[2]
        self.keep = arr  # the image reads this memory
        return self.lib.vips_image_new_from_memory(arr.ctypes.data, arr.nbytes, arr.shape[1],
                                                   arr.shape[0], bands, 0)

    def run(self, fn, src, *args):
        """Builds the operation, evaluates it into memory, returns the pixels."""
        out = ctypes.c_void_p()
        if fn(ctypes.c_void_p(src), ctypes.byref(out), *args, None) != 0:
            raise SystemExit("peer.py: libvips operation failed: " +
                             ctypes.string_at(self.lib.vips_error_buffer()).decode())
        size = ctypes.c_size_t()
        mem = self.lib.vips_image_write_to_memory(out, ctypes.byref(size))
        w = self.lib.vips_image_get_width(out)
        h = self.lib.vips_image_get_height(out)
        b = self.lib.vips_image_get_bands(out)
        pixels = np.frombuffer(ctypes.string_at(mem, size.value), np.uint8) if self.want else None
        self.glib.g_free(ctypes.c_void_p(mem))
        self.gobj.g_object_unref(out)
        if pixels is None:
            return None
        return pixels.reshape((h, w, b)) if b > 1 else pixels.reshape((h, w))


def run_vips(op, img, args, threads, repeat, save):
    v = Vips(threads)
    v.want = False
    rgb = img[:, :, ::-1] if img.ndim == 3 else img  # libvips is RGB
    src = v.image(rgb)
    lib = v.lib
    if op == "gray":
        call = lambda: v.run(lib.vips_colourspace, src, ctypes.c_int(Vips.B_W))
    elif op == "shrink":
        f = ctypes.c_double(float(args[0]))
        call = lambda: v.run(lib.vips_shrink, src, f, f)
    elif op == "reduce":
        f = ctypes.c_double(float(args[0]))
        kernel = {"nearest": 0, "linear": 1, "cubic": 2, "mitchell": 3, "lanczos2": 4,
                  "lanczos3": 5}[args[1]]
        call = lambda: v.run(lib.vips_reduce, src, f, f, b"kernel", ctypes.c_int(kernel))
    elif op == "resize":
        s = ctypes.c_double(float(args[0]))
        kernel = {"nearest": 0, "linear": 1, "cubic": 2, "mitchell": 3, "lanczos2": 4,
                  "lanczos3": 5}[args[1]]
        call = lambda: v.run(lib.vips_resize, src, s, b"kernel", ctypes.c_int(kernel))
    else:
        raise SystemExit("peer.py: unknown vips operation " + op)
    med, lo, hi, _ = measure(call, repeat)
    out = None
    if save:
        v.want = True
        out = call()
        if out.ndim == 3:
            out = out[:, :, ::-1]
    return med, lo, hi, out


def main(argv):
    rest, threads, repeat, save = options(argv[1:])
    lib, op, path, args = rest[0], rest[1], rest[2], rest[3:]
    img = np.load(path)
    if lib == "cv2":
        med, lo, hi, out = run_cv2(op, img, args, threads, repeat)
    elif lib == "pil":
        med, lo, hi, out = run_pil(op, img, args, repeat)
    elif lib == "vips":
        med, lo, hi, out = run_vips(op, img, args, threads, repeat, save)
    else:
        raise SystemExit("peer.py: unknown library " + lib)
    print("time_ms=%.3f warm_calls=%d fastest_ms=%.3f slowest_ms=%.3f" % (med, repeat, lo, hi))
    if save:
        np.save(save, np.ascontiguousarray(out))


if __name__ == "__main__":
    main(sys.argv)
