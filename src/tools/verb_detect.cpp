// vltool detect FILE...: the type of each file from its contents.

#include <cstdio>
#include <sys/stat.h>

#include "io/vlformats.h"
#include "tools/vltool.h"

namespace {

std::string DescriptionOf(int32_t code) {
    // The format table is asked first; the switch names only codes the table has no entry for, and
    // a code in neither prints as Unknown.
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
    // Every file gets its answer; one that cannot be read is reported on
    // stderr in its turn and makes the exit code 1.
    TVLToolTimer timer(args);
    // Set to 1 by a bad file and never reset, so one failure among many good files still shows in
    // the exit code.
    int result = 0;
    for (const std::string& f : files) {
        struct stat st{};
        const char* problem = nullptr;
        // stat follows symbolic links, so a link to a regular file is accepted, while a directory
        // or a pipe is turned away before detection gets its path.
        if (::stat(f.c_str(), &st) != 0) problem = "no such file";
        else if (!S_ISREG(st.st_mode)) problem = "not a regular file";
        if (problem != nullptr) {
            // stdout may be buffered while stderr is not, so the answers printed so far are
            // flushed first; otherwise the error line could overtake them when both go to one
            // place.
            std::fflush(stdout);
            std::fprintf(stderr, "vltool detect: cannot read %s: %s\n", f.c_str(), problem);
            result = 1;
            continue;
        }
        const int32_t code = DetectFileFormat(f, mode);
        // The file name comes last, so a tab inside it cannot shift the code or the description.
        std::printf("%d\t%s\t%s\n", code, DescriptionOf(code).c_str(), f.c_str());
    }
    return result;
}

const TVLToolVerbRegistration kDetect{
    "detect", "FILE... [--mode 0|1|2]",
    "Prints, for each file, the type code, its description and the file name. Mode 0 trusts "
    "the contents (the extension decides only for types without a content test), 1 requires the "
    "extension to confirm the contents, 2 falls back to the extension when the contents say "
    "nothing. A file that cannot be read is reported on stderr and makes the exit code 1; the "
    "others are still answered.",
    RunDetect};

} // namespace
