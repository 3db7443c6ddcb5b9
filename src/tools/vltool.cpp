// vltool's frame: the verb table, argument parsing, image files, timing,
// progress and exit codes. Verbs live in verb_*.cpp (see vltool.h).
#include "tools/vltool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "common/tempfile.h"
#include "common/vlversion.h"
#include "io/vljpeg.h"
#include "io/vlpng.h"
#include "platform/forms/streams.h"

namespace {

// The twelve characters are compared with memcmp over exactly kRawMagicLen bytes, so the string's
// closing zero is not part of the signature. Length and text have to change together.
constexpr char kRawMagic[] = "TVLBITMAPRAW";
constexpr size_t kRawMagicLen = 12;
// Input files beyond this are refused before they are read.
constexpr int64_t kMaxInputBytes = int64_t(1) << 31;

// Compares from the end of `s`, folding only the letters A to Z of `s` to lower case. The tail is
// taken as it stands, so callers must pass it in lower case: "Photo.PNG" matches ".png", but
// nothing with capitals in the tail could ever match.
bool EndsWith(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char a = s[s.size() - tail.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != tail[i]) return false;
    }
    return true;
}

void PrintVerbHelp(const TVLToolVerb& v) {
    std::cout << "usage: vltool " << v.Name << " " << v.Usage << "\n  " << v.Help
              << "\n  --time    print time_ms=<ms> of one cold call of the operation on stderr"
                 "\n            (first touch of its memory and the workers' start-up included)"
                 "\n  --repeat N  with --time: one warm-up call, then N calls; prints the median"
                 "\n            of the N warm calls (time_ms) and their fastest and slowest\n"
              << "  --help    this text\n";
}

void PrintUsage() {
    std::cout << "usage: vltool <verb> [arguments]  (vltool <verb> --help for details)\nverbs:\n";
    for (const TVLToolVerb& v : VLToolVerbs())
        std::cout << "  " << v.Name << " " << v.Usage << "\n";
    std::cout << "options of every verb: --max-pixels N (largest picture read), --time, --help\n"
                 "vltool --version prints the pack's version\n";
}

// State of the progress bar of the running verb.
std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
// Set by VLToolProgress once a bar is on the terminal. The bar leaves the cursor on its own line,
// so whoever prints a timing next first writes a newline and clears this.
bool g_barShown = false;

} // namespace

// --- registry ---------------------------------------------------------------------

std::vector<TVLToolVerb>& VLToolVerbs() {
    // A function-local static is built on first use. The registration objects live in several
    // source files whose initialisation order is not fixed, so a plain global vector could still
    // be unconstructed when the first verb registers.
    static std::vector<TVLToolVerb> verbs;
    return verbs;
}

TVLToolVerbRegistration::TVLToolVerbRegistration(const char* name, const char* usage,
                                                 const char* help, TVLToolRunFn run) {
    VLToolVerbs().push_back(TVLToolVerb{name, usage, help, run});
}

// --- arguments ----------------------------------------------------------------------

TVLToolArgs::TVLToolArgs(std::string verb, const std::vector<std::string>& argv)
    : verb_(std::move(verb)) {
    // Splits the words once, before the verb asks for anything. --time, --repeat and --max-pixels
    // are taken out here and never reach options_, so Finish() does not see them. The remaining
    // words become options or positionals; a repeated option keeps its last value.
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--time") {
            time_ = true;
        } else if (a == "--repeat" || a.rfind("--repeat=", 0) == 0) {
            std::string v;
            // "--repeat" is 8 characters, so a longer word must be the "--repeat=" form and its
            // value starts at index 9. Without a value in either form `v` stays empty, which the
            // parser below rejects.
            if (a.size() > 8) v = a.substr(9);
            else if (i + 1 < argv.size()) v = argv[++i];
            int64_t n = 0;
            if (!VLToolParseInt64(v, 1, 1000, n))
                throw EVLToolUsage("bad --repeat '" + v + "' (expected 1..1000)");
            repeat_ = static_cast<int>(n);
        } else if (a == "--max-pixels" || a.rfind("--max-pixels=", 0) == 0) {
            // Every verb reads pictures, so the limit is taken here.
            std::string v;
            if (a.size() > 12) v = a.substr(13);
            else if (i + 1 < argv.size()) v = argv[++i];
            int64_t n = 0;
            if (!VLToolParseInt64(v, 1, INT64_MAX, n))
                throw EVLToolUsage("bad --max-pixels '" + v + "' (expected a positive count)");
            // Written straight into the shared settings during parsing, so the limit is in place
            // before the verb reads its first picture.
            VLSettings().MaxImagePixels = n;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            const size_t eq = a.find('=');
            if (eq != std::string::npos) {
                options_[a.substr(0, eq)] = a.substr(eq + 1);
            } else if (i + 1 < argv.size() && argv[i + 1].compare(0, 2, "--") != 0) {
                options_[a] = argv[++i];
            } else {
                options_[a] = "";
            }
        } else {
            positionals_.push_back(a);
        }
    }
}

std::string TVLToolArgs::Positional(size_t i, const char* what) {
    if (i >= positionals_.size()) throw EVLToolUsage(std::string("missing ") + what);
    // Remembers the highest index asked for, not each index separately. Asking for argument 1
    // counts argument 0 as consumed too, and Finish() reports the first one beyond this mark.
    positionalsUsed_ = std::max(positionalsUsed_, i + 1);
    return positionals_[i];
}

bool TVLToolArgs::Flag(const char* name) {
    auto it = options_.find(name);
    if (it == options_.end()) return false;
    if (!it->second.empty()) throw EVLToolUsage(std::string(name) + " takes no value");
    used_[name] = true;
    return true;
}

// Does not mark the option as used; a verb that only tests for an option and never fetches it will
// have Finish() reject it.
bool TVLToolArgs::HasOption(const char* name) const {
    return options_.count(name) != 0;
}

std::string TVLToolArgs::Option(const char* name, const std::string& def) {
    auto it = options_.find(name);
    if (it == options_.end()) return def;
    // Marked as used only when present. The default is returned as given, while an option that is
    // present but empty is an error rather than a request for the default.
    used_[name] = true;
    if (it->second.empty()) throw EVLToolUsage(std::string(name) + " needs a value");
    return it->second;
}

bool VLToolParseInt64(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
    // Digits only (an optional minus sign first): no spaces, no plus sign, no
    // trailing text, and nothing that wraps.
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    // INT64_MAX has 19 digits, so longer input is refused at once, leading zeros included. The
    // same test catches an empty text and a lone "-".
    if (i >= text.size() || text.size() - i > 19) return false;
    int64_t n = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        // Digits of a negative number are subtracted as they arrive instead of negating at the
        // end. INT64_MIN has no positive counterpart, so it could not be built the other way. For
        // "-42", n goes 0, -4, -42.
        if (__builtin_mul_overflow(n, int64_t(10), &n) ||
            __builtin_add_overflow(n, negative ? -(c - '0') : (c - '0'), &n))
            return false;
    }
    if (n < lo || n > hi) return false;
    // `out` is written only on success; on every false return the caller's value is unchanged.
    out = n;
    return true;
}

int TVLToolArgs::IntOption(const char* name, int def, int lo, int hi) {
    // The default is returned without a range check, so it may lie outside lo..hi. Only a value
    // from the command line is held to the limits.
    if (!HasOption(name)) return def;
    const std::string v = Option(name);
    int64_t n = 0;
    if (!VLToolParseInt64(v, lo, hi, n))
        throw EVLToolUsage(std::string("bad ") + name + " '" + v + "' (expected " +
                           std::to_string(lo) + ".." + std::to_string(hi) + ")");
    return static_cast<int>(n);
}

double TVLToolArgs::DoubleOption(const char* name, double def) {
    if (!HasOption(name)) return def;
    const std::string v = Option(name);
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // The whole text must be consumed, so "12abc" fails on the leftover characters. strtod also
    // accepts "inf" and "nan", which the isfinite test turns away.
    if (end == v.c_str() || *end != 0 || !std::isfinite(d))
        throw EVLToolUsage(std::string("bad ") + name + " '" + v + "'");
    return d;
}

void TVLToolArgs::SizeOption(const char* name, int& width, int& height, bool required) {
    if (!HasOption(name)) {
        if (required) throw EVLToolUsage(std::string("missing ") + name + " WxH");
        return;
    }
    const std::string v = Option(name);
    // Splits at the first lower-case 'x'. "800x600" gives 800 and 600; "800x600x2" leaves "600x2"
    // for the height, which the integer parser rejects. When an optional size is absent, width and
    // height keep what the caller put in them.
    const size_t x = v.find('x');
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !VLToolParseInt64(v.substr(0, x), 1, 65535, w) ||
        !VLToolParseInt64(v.substr(x + 1), 1, 65535, h))
        throw EVLToolUsage(std::string("bad ") + name + " '" + v + "' (expected WxH, 1..65535)");
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}

// Call this after the last accessor and before any real work: an argument not fetched by then
// counts as unknown, and a mistyped option is then reported before files are read or written.
void TVLToolArgs::Finish() {
    if (positionals_.size() > positionalsUsed_)
        throw EVLToolUsage("unexpected argument '" + positionals_[positionalsUsed_] + "'");
    for (const auto& [name, value] : options_)
        if (!used_.count(name)) throw EVLToolUsage("unknown option " + name);
}

// --- timing and progress ---------------------------------------------------------------

TVLToolTimer::TVLToolTimer(const TVLToolArgs& args)
    : print_(args.TimeRequested()), start_(std::chrono::steady_clock::now()) {}

double TVLToolTimer::ElapsedMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
}

// Runs during unwinding as well, so when the operation throws, a drawn bar is ended before main
// prints the error on its own line.
TVLToolTimer::~TVLToolTimer() {
    if (g_barShown) {
        std::fprintf(stderr, "\n");
        g_barShown = false;
    }
    if (print_) std::fprintf(stderr, "time_ms=%.3f\n", ElapsedMs());
}

void VLToolTimeWork(const TVLToolArgs& args, const std::function<void()>& prepare,
                    const std::function<void()>& work) {
    const int n = args.RepeatCount();
    if (n == 0) {
        // prepare() comes before the timer is constructed, which keeps its cost out of the figure.
        // The timer's destructor prints after work() returns.
        prepare();
        TVLToolTimer timer(args);
        work();
        return;
    }
    prepare();
    work(); // the warm-up: first touch of the buffers, the workers started
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Each round restores the inputs again, since work() may have changed them in place; t0 is
        // taken only afterwards.
        prepare();
        const auto t0 = std::chrono::steady_clock::now();
        work();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    if (g_barShown) {
        std::fprintf(stderr, "\n");
        g_barShown = false;
    }
    std::sort(ms.begin(), ms.end());
    // An odd count has one middle value, an even count averages the two around the middle. With n
    // = 5 this is ms[2]; with n = 4 it is the mean of ms[1] and ms[2]. n is at least 1 here, so
    // front() and back() exist.
    const double median = n % 2 ? ms[size_t(n / 2)] : (ms[size_t(n / 2 - 1)] + ms[size_t(n / 2)]) / 2;
    // --repeat without --time still runs all the rounds but prints no figures.
    if (args.TimeRequested())
        std::fprintf(stderr, "time_ms=%.3f warm_calls=%d fastest_ms=%.3f slowest_ms=%.3f\n", median,
                     n, ms.front(), ms.back());
}

void VLToolCopyPixels(TVLBitmap& from, TVLBitmap& to) {
    // memcpy needs rows of identical layout, so a difference in size or format goes through
    // Assign, as does a still empty target, which is the case on the first call. Later calls with
    // the same target take the row loop.
    if (to.Width() != from.Width() || to.Height() != from.Height() ||
        to.PixelFormat() != from.PixelFormat() || to.IsEmpty()) {
        to.Assign(&from);
        return;
    }
    const size_t len = static_cast<size_t>(from.RowLen());
    for (int y = 0; y < from.Height(); ++y) std::memcpy(to.ScanLine(y), from.ScanLine(y), len);
}

void VLToolProgress(int percent) {
    static const bool tty = isatty(STDERR_FILENO) != 0;
    if (!tty) return;
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    // g_start is set in main just before the verb runs, so the second counts from there and
    // includes reading the input. Once a bar is shown it keeps being updated.
    if (s < 1.0 && !g_barShown) return;
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    // The bar is 40 cells wide and rounds down: 50 percent fills 20 cells, 99 percent fills 39,
    // and only 100 fills them all. The leading carriage return in the output redraws over the
    // previous bar.
    const int filled = percent * 40 / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(40 - filled), ' ').c_str(), percent);
    g_barShown = true;
}

// --- images ------------------------------------------------------------------------------

void VLToolCheckInputFile(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        throw EVLToolUsage("cannot open '" + path + "': " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw EVLToolUsage("'" + path + "' is not a regular file");
}

std::vector<uint8_t> VLToolReadFile(const std::string& path) {
    VLToolCheckInputFile(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EVLToolUsage("cannot open '" + path + "': " + std::strerror(errno));
    struct Close {
        int fd;
        // Closes the descriptor on every way out, including the throws below.
        ~Close() { ::close(fd); }
    } closeLater{fd};
    // The size is taken from the opened file itself, which must still be a
    // regular file (the name may have changed since it was checked).
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw EVLToolUsage("'" + path + "' is not a regular file");
    if (st.st_size > kMaxInputBytes)
        throw EVLToolImage("'" + path + "' is larger than " + std::to_string(kMaxInputBytes >> 20) +
                           " MiB");
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read() may deliver less than asked or be interrupted by a signal, so it is repeated until
    // the buffer is full. A return of 0 before that means the file ended short of the size fstat
    // gave, and is treated as an error instead of returning a buffer with a zero-filled tail.
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EVLToolImage("cannot read '" + path + "'");
        got += static_cast<size_t>(n);
    }
    return data;
}

void VLToolReadImage(const std::string& path, TVLBitmap& bmp) {
    std::vector<uint8_t> data = VLToolReadFile(path);
    std::string error;
    bool ok;
    if (data.size() >= kRawMagicLen && std::memcmp(data.data(), kRawMagic, kRawMagicLen) == 0) {
        // Loaded into a separate bitmap and moved over only on success, so a corrupt stream leaves
        // the caller's bitmap as it was.
        TVLBitmap fresh;
        int64_t offset = 0;
        ok = fresh.LoadRawFromStream(data.data(), &offset, static_cast<int64_t>(data.size()),
                                     nullptr);
        if (ok)
            fresh.MoveTo(&bmp);
        else
            error = "corrupt raw bitmap stream";
    } else if (VLIsPNG(data.data(), data.size())) {
        ok = VLReadPNG(data.data(), data.size(), bmp, &error);
    } else if (VLIsJPEG(data.data(), data.size())) {
        ok = VLReadJPEG(data.data(), data.size(), bmp, &error);
    } else {
        throw EVLToolImage("unsupported format of '" + path + "' (PNG, JPEG or .vlraw)");
    }
    if (!ok) throw EVLToolImage("cannot read '" + path + "': " + error);
}

void VLToolWriteImage(const std::string& path, TVLBitmap& bmp, int jpegQuality) {
    std::vector<uint8_t> data;
    std::string error;
    bool ok;
    if (EndsWith(path, ".png")) {
        ok = VLWritePNG(bmp, data, &error);
    } else if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) {
        ok = VLWriteJPEG(bmp, data, jpegQuality, &error);
    } else if (EndsWith(path, ".vlraw")) {
        const int64_t size = bmp.RawStreamSize();
        ok = size > 0;
        if (ok) {
            data.resize(static_cast<size_t>(size));
            int64_t offset = 0;
            ok = bmp.SaveRawToStream(data.data(), &offset, size, nullptr);
            // The buffer was sized from RawStreamSize(); it is cut to the offset the writer
            // reached, so the file holds only the bytes written.
            data.resize(static_cast<size_t>(offset));
        }
        if (!ok) error = "cannot serialise the bitmap";
    } else {
        throw EVLToolUsage("unsupported output format of '" + path + "' (.png, .jpg, .vlraw)");
    }
    if (!ok) throw EVLToolImage("cannot write '" + path + "': " + error);

    VLToolWriteFile(path, data);
}

void VLToolWriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    // An exclusively created temporary file beside the target, renamed at
    // the end: a failure never leaves a partial output behind, and a link
    // planted beside the target is never written through.
    std::string why;
    if (!VLReplaceFile(path, data.data(), data.size(), why))
        throw EVLToolImage("cannot write '" + path + "': " + why);
}

TResampleFilter VLToolParseFilter(const std::string& name) {
    // Names match exactly, case included, unlike output extensions. A new filter needs its entry
    // here and its name in the help text of the verbs that list them.
    static const struct {
        const char* name;
        TResampleFilter f;
    } table[] = {{"none", rfNone},           {"triangle", rfTriangle},
                 {"hermite", rfHermite},     {"bell", rfBell},
                 {"bspline", rfBSpline},     {"lanczos3", rfLanczos3},
                 {"mitchell", rfMitchell},   {"nearest", rfNearest},
                 {"linear", rfLinear},       {"fastlinear", rfFastLinear},
                 {"bilinear", rfBilinear},   {"bicubic", rfBicubic},
                 {"projectbw", rfProjectBW}, {"projectwb", rfProjectWB}};
    for (const auto& e : table)
        if (name == e.name) return e.f;
    throw EVLToolUsage("unknown filter '" + name + "'");
}

// --- main ----------------------------------------------------------------------------------

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage();
        // Calling with no verb prints the same text as --help but counts as bad usage, so scripts
        // see exit code 2 instead of 0.
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::cout << "vltool " VL_VERSION_STRING "\n";
        return 0;
    }
    const std::string verbName = argv[1];
    const TVLToolVerb* verb = nullptr;
    for (const TVLToolVerb& v : VLToolVerbs())
        if (v.Name == verbName) verb = &v;
    if (verb == nullptr) {
        std::cerr << "vltool: unknown verb '" << verbName << "' (vltool --help lists them)\n";
        return 2;
    }
    std::vector<std::string> rest(argv + 2, argv + argc);
    // Looked for before any parsing, so help is shown even when other arguments are wrong or
    // missing. The word counts wherever it stands, also where an option's value would be.
    for (const std::string& a : rest)
        if (a == "--help" || a == "-h") {
            PrintVerbHelp(*verb);
            return 0;
        }
    try {
        // Constructed inside the try block because parsing already throws EVLToolUsage, for
        // example for "--repeat 0".
        TVLToolArgs args(verbName, rest);
        args.Describe(verb->Usage);
        g_start = std::chrono::steady_clock::now();
        return verb->Run(args);
    } catch (const EVLToolUsage& e) {
        std::cerr << "vltool " << verbName << ": " << e.what() << "\n";
        return 2;
    } catch (const EVLToolImage& e) {
        std::cerr << "vltool " << verbName << ": " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "vltool " << verbName << ": " << e.what() << "\n";
        return 1;
    }
}
