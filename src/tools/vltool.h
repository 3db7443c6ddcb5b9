// vltool: the pack on the command line.
//
// Adding a verb: create src/tools/verb_<name>.cpp (one file per verb; the
// folder is globbed, no CMake edit needed) holding a run function and one
// static registration object:
//
//     namespace {
//     int RunBlur(TVLToolArgs& args) {
//         args.Describe("IN OUT --radius R");        // for errors and --help
//         std::string in = args.Positional(0, "IN");
//         std::string out = args.Positional(1, "OUT");
//         double radius = args.DoubleOption("--radius", 2.0);
//         args.Finish();                              // rejects unknown arguments
//         TVLBitmap bmp;
//         VLToolReadImage(in, bmp);
//         { TVLToolTimer timer(args); /* the operation alone */ }
//         VLToolWriteImage(out, bmp);
//         return 0;
//     }
//     const TVLToolVerbRegistration kBlur{"blur", "IN OUT --radius R",
//                                         "Gaussian blur of an image.", RunBlur};
//     } // namespace
//
// Conventions every verb follows through the helpers below:
// - a bad argument, a missing input file or an unsupported format throws
//   EVLToolUsage: exit code 2 and one line "vltool <verb>: <what is wrong>";
// - an unreadable or corrupt image, or a file whose contents are not a
//   supported picture, throws EVLToolImage: exit code 1;
// - input files must be regular files (not folders or devices);
// - `--max-pixels N` (any verb) sets the most pixels a picture read may claim;
// - outputs are written to a temporary name beside the target and renamed at
//   the end, so a failure never leaves a partial output file;
// - `--time` prints "time_ms=<value>" on stderr for the scope of a
//   TVLToolTimer (the operation alone, not the I/O): one cold call, with the
//   first touch of its memory and the workers' start-up; `--time --repeat N`
//   makes VLToolTimeWork run one warm-up call and print the median of N
//   warm calls instead;
// - `--help` prints the verb's usage and help text and exits 0 (handled
//   before the verb runs);
// - VLToolProgress(percent) draws a progress bar on stderr when stderr is a
//   terminal and the operation has run for more than a second.
#pragma once


#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/enums.h"

class TVLBitmap;

// Exit code 2: bad usage, missing file, unsupported output format.
class EVLToolUsage : public std::runtime_error {
  public:
    explicit EVLToolUsage(const std::string& m) : std::runtime_error(m) {}
};

// Exit code 1: the image could not be read or written.
class EVLToolImage : public std::runtime_error {
  public:
    explicit EVLToolImage(const std::string& m) : std::runtime_error(m) {}
};

// The arguments of one verb: positionals in order, `--name value` options
// and `--flag` switches. Every accessor marks what it consumed, so Finish()
// can reject whatever no accessor asked for.
class TVLToolArgs {
  public:
    TVLToolArgs(std::string verb, const std::vector<std::string>& argv);

    const std::string& Verb() const { return verb_; }
    void Describe(const std::string& usage) { usage_ = usage; }

    // Positional argument i (required); throws EVLToolUsage naming `what`.
    std::string Positional(size_t i, const char* what);
    size_t PositionalCount() const { return positionals_.size(); }

    bool Flag(const char* name); // present or not
    bool HasOption(const char* name) const;
    std::string Option(const char* name, const std::string& def = "");
    int IntOption(const char* name, int def, int lo, int hi);
    double DoubleOption(const char* name, double def);
    // "WxH" with both positive.
    void SizeOption(const char* name, int& width, int& height, bool required);
    // Requires that every argument was consumed.
    void Finish();

    bool TimeRequested() const { return time_; }
    // N of `--repeat N` (0 without it).
    int RepeatCount() const { return repeat_; }

  private:
    std::string verb_;
    std::string usage_;
    std::vector<std::string> positionals_;
    std::map<std::string, std::string> options_; // value "" for flags
    std::map<std::string, bool> used_;
    size_t positionalsUsed_ = 0;
    bool time_ = false;
    int repeat_ = 0;
};

using TVLToolRunFn = int (*)(TVLToolArgs& args);

struct TVLToolVerb {
    std::string Name;
    std::string Usage;
    std::string Help;
    TVLToolRunFn Run = nullptr;
};

// The verb table, filled by registration objects before main runs.
std::vector<TVLToolVerb>& VLToolVerbs();

struct TVLToolVerbRegistration {
    TVLToolVerbRegistration(const char* name, const char* usage, const char* help,
                            TVLToolRunFn run);
};

// Times the enclosing scope; on destruction prints time_ms=<ms> on stderr
// when --time was given.
class TVLToolTimer {
  public:
    explicit TVLToolTimer(const TVLToolArgs& args);
    ~TVLToolTimer();
    double ElapsedMs() const;

  private:
    bool print_;
    std::chrono::steady_clock::time_point start_;
};

// Times a verb's operation. `prepare` restores the inputs the operation
// changes (it is never timed); `work` is the operation alone. Without
// --repeat: prepare(), then one timed work() (the cold figure). With
// --repeat N: prepare() and work() once as a warm-up, then N rounds of
// prepare() and a timed work(); prints time_ms=<median of the N> and the
// fastest and slowest of them. Buffers the operation writes into should be
// allocated before, so the warm calls reuse them.
void VLToolTimeWork(const TVLToolArgs& args, const std::function<void()>& prepare,
                    const std::function<void()>& work);

// Copies the pixels of `from` into `to`: row by row into the existing
// storage when both have the same size and format (so a repeated call
// allocates nothing), through Assign otherwise.
void VLToolCopyPixels(TVLBitmap& from, TVLBitmap& to);

// Progress of the running operation, 0..100 (see the conventions above).
void VLToolProgress(int percent);

// Images: PNG, JPEG, or the raw bitmap stream (recognised by its magic,
// whatever the name). The writer picks the format from the extension: .png,
// .jpg/.jpeg, .vlraw; any other extension is an unsupported format.
void VLToolReadImage(const std::string& path, TVLBitmap& bmp);
// Throws EVLToolUsage unless `path` names an existing regular file.
void VLToolCheckInputFile(const std::string& path);
// The whole of a regular input file (see VLToolCheckInputFile), size-limited.
std::vector<uint8_t> VLToolReadFile(const std::string& path);
// Writes `data` to `path` through an exclusively created temporary file in
// the same folder, renamed into place at the end.
void VLToolWriteFile(const std::string& path, const std::vector<uint8_t>& data);
// A decimal integer within lo..hi, digits only; false for anything else
// (spaces, signs other than a leading minus, overflow, trailing text).
bool VLToolParseInt64(const std::string& text, int64_t lo, int64_t hi, int64_t& out);
void VLToolWriteImage(const std::string& path, TVLBitmap& bmp, int jpegQuality = 90);

// Parses a filter name (none, triangle, hermite, bell, bspline, lanczos3,
// mitchell, nearest, linear, fastlinear, bilinear, bicubic, projectbw,
// projectwb); throws EVLToolUsage for anything else.
TResampleFilter VLToolParseFilter(const std::string& name);
