// VelloraAnnotate's logic that needs no window: the tool table and its keys,
// the command line, opening and saving files, the PNG export and the title.
//
// Invariants:
// - Every tool has one letter key, unique in the table, and sets exactly one
//   vector mode, one view mode, or one of each (the measuring tools keep a
//   view selection tool under the vector layer's measurement).
// - Opening a file changes the view only when the whole file was read: a
//   refused file leaves the picture and the objects as they were.
// - Saving writes only to the --output file given at start-up.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "vect/vlvect.h"

// A bad command line (exit code 2) or a file the program refuses.
class EAnnotateError : public std::runtime_error {
  public:
    explicit EAnnotateError(const std::string& m) : std::runtime_error(m) {}
};

struct TAnnotateTool {
    char Key;         // the upper-case letter; also the virtual-key code
    const char* Name; // shown in the status bar and the button hint
    // The vector layer's mode and the view's mode the tool sets; HasVect and
    // HasView say which of the two it has.
    bool HasVect;
    TVLMouseInteractVtItems Vect;
    bool HasView;
    TVLMouseInteractItems View;
    // Ellipse creation whose new objects become arcs.
    bool MakesArcs;
};

// The tools in tool-bar order.
const std::vector<TAnnotateTool>& AnnotateTools();
// The tool of a key (a letter's virtual-key code, either case); null when
// the key names none.
const TAnnotateTool* AnnotateToolForKey(uint16_t Key);
// Puts the view into the tool's modes, ending whatever the mouse was doing.
void ApplyAnnotateTool(TVelloraVect& View, const TAnnotateTool& Tool);
// The tool whose modes the view is in; null when the modes match none.
const TAnnotateTool* CurrentAnnotateTool(TVelloraVect& View);

// The command line: [--output FILE.vlv|FILE.all] [FILE].
struct TAnnotateOptions {
    std::string Output;
    std::string Input;
    bool Help = false;
};
// Throws EAnnotateError for an unknown option, a missing value, an output
// that is neither .vlv nor .all, or more than one file to open.
TAnnotateOptions ParseAnnotateCommandLine(const std::vector<std::string>& Args);
const char* AnnotateUsage();

enum TAnnotateFileKind : uint8_t { afkUnknown = 0, afkPicture, afkObjects, afkAll };
// What a file holds, by its contents (PNG, JPEG, BMP, raw bitmap, object
// block, combined stream); afkUnknown also for a file that cannot be read.
TAnnotateFileKind AnnotateFileKind(const std::string& Path);
// The kind an output name asks for (by its extension, any case):
// afkObjects for .vlv, afkAll for .all, afkUnknown otherwise.
TAnnotateFileKind AnnotateOutputKind(const std::string& Path);

// The largest blank canvas made for an object file opened without a picture.
constexpr int kAnnotateMaxCanvas = 8192;
// The largest file the program reads at all.
constexpr int64_t kAnnotateMaxFileBytes = int64_t(1) << 30;

// Opens a picture (it becomes the view's image, the objects are removed), a
// combined file (layers and objects), or an object file (the objects replace
// the view's; KeepPicture keeps the shown picture under them, otherwise the
// canvas is a white one large enough for them). The undo history is
// cleared. Throws EAnnotateError with a message naming the file when it
// cannot be opened; the view is then unchanged.
void AnnotateOpen(TVelloraVect& View, const std::string& Path, bool KeepPicture);
// Saves to Output as its extension says. Throws EAnnotateError when Output
// is empty ("no --output file was given") or cannot be written.
void AnnotateSave(TVelloraVect& View, const std::string& Output);
// The PNG beside the output: the output's name with ".png" for its extension.
std::string AnnotateExportPath(const std::string& Output);
// Writes the picture with its layers and objects drawn in, at full size.
void AnnotateExportPng(TVelloraVect& View, const std::string& Path);

// "VelloraAnnotate - NAME", then " - MEASURE" when there is a measurement.
std::string AnnotateTitle(const std::string& Name, const std::string& Measure);
// The file name without its folders ("untitled" for an empty path).
std::string AnnotateDisplayName(const std::string& Path);
