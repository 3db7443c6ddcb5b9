// vltool detect FILE...: the type of each file from its contents.

#include <cstdio>
#include <sys/stat.h>

#include "io/vlformats.h"
#include "tools/vltool.h"

namespace {

std::string DescriptionOf(int32_t code) {
    if (const TVLFileFormatInfo* e = FindFormatByType(code)) return e->Description;
    switch (code) {
    case vlftAVI: return "AVI Video";
    case vlftWMV: return "WMV Video";
    case vlftMPEG: return "MPEG Video";
    case vlftHDP: return "Microsoft HD Photo (no decoder on this system)";
    default: return "Unknown";
    }
}

int RunDetect(TVLToolArgs& args) {
    args.Describe("FILE... [--mode 0|1|2]");
    const int mode = args.IntOption("--mode", 0, 0, 2);
    std::vector<std::string> files;
    for (size_t i = 0; i < args.PositionalCount(); ++i) files.push_back(args.Positional(i, "FILE"));
    args.Finish();
    if (files.empty()) throw EVLToolUsage("no FILE given");
    for (const std::string& f : files) {
        struct stat st{};
        if (::stat(f.c_str(), &st) != 0) throw EVLToolUsage("cannot open " + f + ": no such file");
        if (!S_ISREG(st.st_mode)) throw EVLToolUsage(f + " is not a regular file");
    }
    TVLToolTimer timer(args);
    for (const std::string& f : files) {
        const int32_t code = DetectFileFormat(f, mode);
        std::printf("%d\t%s\t%s\n", code, DescriptionOf(code).c_str(), f.c_str());
    }
    return 0;
}

const TVLToolVerbRegistration kDetect{
    "detect", "FILE... [--mode 0|1|2]",
    "Prints, for each file, the type code, its description and the file name. Mode 0 trusts "
    "the contents (the extension decides only for types without a content test), 1 requires the "
    "extension to confirm the contents, 2 falls back to the extension when the contents say "
    "nothing.",
    RunDetect};

} // namespace
