/*
 * Carries out an annotation program's commands on a view that the caller passes in: choosing
 * tools, opening, saving and exporting, along with reading the command line and building the
 * title. Apart from a constant table of tools nothing is kept here; the document, its modes and
 * its undo history live in the view. Input is classified by its content, loaded by the matching
 * reader, and then the selection and history are cleared. Output is classified by its extension
 * alone, with the same test when the command line is parsed and when the file is saved. Refusals
 * are thrown as EAnnotateError with a message that can be shown as it is.
 */
#include "app/annotate/annotate_core.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "bitmap/vlbitmap.h"
#include "common/codepage.h"
#include "common/tempfile.h"
#include "common/vl_exception.h"
#include "io/vlbmp.h"
#include "io/vlformats.h"
#include "io/vljpeg.h"
#include "io/vlpng.h"
#include "platform/forms/streams.h"
#include "proc/velloraproc.h"

namespace {

constexpr char kRawMagic[] = "TVLBITMAPRAW";
// sizeof counts the closing zero too, 13 bytes for 12 characters, and a file is matched on the 12
// alone.
constexpr size_t kRawMagicLen = sizeof(kRawMagic) - 1;

std::string Lower(std::string s) {
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // above 127 in a file name would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The suffix must be given in lower case, since only the end of s is lowered: "PLAN.VLV" matches
// ".vlv". A string shorter than the suffix does not match.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && Lower(s.substr(s.size() - n)) == suffix;
}

// The size of a regular file, or -1 when the path names none.
int64_t RegularFileSize(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as one, while a directory or
    // a pipe gives -1.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// The whole of a regular file within the program's size limit.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    const int64_t size = RegularFileSize(path);
    if (size < 0) throw EAnnotateError("Cannot open \"" + path + "\": no such file.");
    // Checked before the buffer is allocated, so the file's size cannot claim more memory than the
    // limit. A file of exactly the limit is still read.
    if (size > kAnnotateMaxFileBytes)
        throw EAnnotateError("Cannot open \"" + path + "\": the file is larger than " +
                             std::to_string(kAnnotateMaxFileBytes >> 20) + " MiB.");
    std::vector<uint8_t> data(static_cast<size_t>(size));
    std::ifstream in(path, std::ios::binary);
    // read fails when fewer than size bytes arrive, so a file that shrank after its size was taken
    // is an error, not a picture with zeros at its end.
    if (!in || !in.read(reinterpret_cast<char*>(data.data()), size))
        throw EAnnotateError("Cannot read \"" + path + "\".");
    return data;
}

bool IsRaw(const std::vector<uint8_t>& d) {
    // The length is tested first, so memcmp does not run past the end of a shorter file.
    return d.size() >= kRawMagicLen && std::memcmp(d.data(), kRawMagic, kRawMagicLen) == 0;
}
bool IsBmp(const std::vector<uint8_t>& d) {
    return d.size() >= 14 && d[0] == 'B' && d[1] == 'M';
}

// Decodes a picture into a fresh bitmap; throws naming the file.
void ReadPicture(const std::string& path, const std::vector<uint8_t>& data, TVLBitmap& out) {
    std::string error;
    bool ok = false;
    // The leading bytes pick the reader and the extension plays no part: a PNG named photo.jpg
    // still opens.
    if (IsRaw(data)) {
        int64_t offset = 0;
        ok = out.LoadRawFromStream(data.data(), &offset, static_cast<int64_t>(data.size()), nullptr);
        // This reader is given no error string to fill, so the reason is worded here.
        if (!ok) error = "damaged raw bitmap";
    } else if (VLIsPNG(data.data(), data.size())) {
        ok = VLReadPNG(data.data(), data.size(), out, &error);
    } else if (VLIsJPEG(data.data(), data.size())) {
        ok = VLReadJPEG(data.data(), data.size(), out, &error);
    } else if (IsBmp(data)) {
        ok = VLReadBMP(data.data(), data.size(), out, &error);
    } else {
        error = "not a PNG, JPEG, BMP or raw bitmap picture";
    }
    // A reader can report success and still leave a bitmap without width or height; that counts as
    // a failure too.
    if (ok && (out.Width() <= 0 || out.Height() <= 0)) {
        ok = false;
        error = "the picture is empty";
    }
    if (!ok) throw EAnnotateError("Cannot open \"" + path + "\": " + error + ".");
    // The view shows and draws on 24-bit colour; 16-bit, grey and palette
    // pictures are converted once here (an alpha channel stays as it is).
    if (out.PixelFormat() != vl24RGB) out.SetPixelFormat(vl24RGB);
}

// Undo steps are held in two places: the attached processor, which may be absent, and the view's
// own object list. Both must be emptied, or a step could still refer to the document that was
// replaced.
void ClearHistory(TVelloraVect& v) {
    if (TVelloraProc* p = v.Proc()) {
        p->ClearAllUndo();
        p->ClearAllRedo();
    }
    v.ObjUndoList.clear();
}

} // namespace

// --- tools --------------------------------------------------------------------

const std::vector<TAnnotateTool>& AnnotateTools() {
    // Each row pairs a flag with a mode, first for the objects and then for the view. Where a flag
    // is false the mode beside it is a filler that is not applied. Keys must be capitals, because
    // the lookup folds letters to upper case. Ellipse and Arc set the same modes and differ only
    // in the last flag.
    static const std::vector<TAnnotateTool> tools = {
        {'V', "Select", true, miObjectSelect, false, miZoom, false},
        {'T', "Text", true, miPutText, false, miZoom, false},
        {'M', "Memo", true, miPutMemo, false, miZoom, false},
        {'L', "Line", true, miPutLine, false, miZoom, false},
        {'B', "Box", true, miPutBox, false, miZoom, false},
        {'E', "Ellipse", true, miPutEllipse, false, miZoom, false},
        {'C', "Arc", true, miPutEllipse, false, miZoom, true},
        {'R', "Ruler", true, miPutRuler, false, miZoom, false},
        {'N', "Line label", true, miPutLineLabel, false, miZoom, false},
        {'P', "Polyline", true, miPutPolyLine, false, miZoom, false},
        {'A', "Angle", true, miPutAngle, false, miZoom, false},
        {'D', "Drag length", true, miDragLen, false, miZoom, false},
        // The two selection measurements measure what the view's polygon
        // selection draws.
        {'K', "Line length", true, miLineLen, true, miSelectPolygon, false},
        {'Q', "Area", true, miArea, true, miSelectPolygon, false},
        {'S', "Rectangle selection", false, miObjectSelect, true, miSelect, false},
        {'O', "Ellipse selection", false, miObjectSelect, true, miSelectCircle, false},
        {'F', "Lasso", false, miObjectSelect, true, miSelectLasso, false},
        {'W', "Magic wand", false, miObjectSelect, true, miSelectMagicWand, false},
        {'Z', "Zoom", false, miObjectSelect, true, miZoom, false},
    };
    return tools;
}

// Either case of a letter finds the tool, and a key without one gives null. The result points into
// the static table, so it stays valid and must not be freed.
const TAnnotateTool* AnnotateToolForKey(uint16_t Key) {
    if (Key >= 'a' && Key <= 'z') Key = static_cast<uint16_t>(Key - 'a' + 'A');
    for (const TAnnotateTool& t : AnnotateTools())
        if (t.Key == Key) return &t;
    return nullptr;
}

void ApplyAnnotateTool(TVelloraVect& View, const TAnnotateTool& Tool) {
    View.EndInteraction();
    // The view's modes first: choosing a view mode keeps only the layer's
    // measuring modes, and the measuring modes keep the view's mode.
    View.SetMouseInteractVt({});
    // Leaving the view's mode also closes an open polygon or lasso, so a
    // tool chosen again starts afresh.
    View.SetMouseInteract({});
    // Most tools take one of these two lines; Line length and Area take both, so that the view
    // draws the polygon that the object mode measures.
    if (Tool.HasView) View.SetMouseInteract(TVLMouseInteract{Tool.View});
    if (Tool.HasVect) View.SetMouseInteractVt(TVLMouseInteractVt{Tool.Vect});
}

const TAnnotateTool* CurrentAnnotateTool(TVelloraVect& View) {
    // The comparison below needs both sets to be equal, and no tool in the table carries
    // miUnStampMode. Left in, it would keep every tool from matching.
    const TVLMouseInteractVt vt = View.MouseInteractVt() - TVLMouseInteractVt{miUnStampMode};
    const TVLMouseInteract vm = View.MouseInteract();
    for (const TAnnotateTool& t : AnnotateTools()) {
        // A tool without a mode on one side expects that set to be empty, so Box is not reported
        // while the view is in a mode of its own.
        const TVLMouseInteractVt wantVt = t.HasVect ? TVLMouseInteractVt{t.Vect} : TVLMouseInteractVt{};
        const TVLMouseInteract wantVm = t.HasView ? TVLMouseInteract{t.View} : TVLMouseInteract{};
        // The first match wins, so the modes shared by Ellipse and Arc are answered as Ellipse.
        // Null means that the modes fit no tool.
        if (vt == wantVt && vm == wantVm) return &t;
    }
    return nullptr;
}

// --- command line -------------------------------------------------------------

const char* AnnotateUsage() {
    return "usage: VelloraAnnotate [--output FILE.vlv|FILE.all] [IMAGE|FILE.vlv|FILE.all]";
}

TAnnotateOptions ParseAnnotateCommandLine(const std::vector<std::string>& Args) {
    TAnnotateOptions o;
    bool outputSeen = false, inputSeen = false, onlyFiles = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& a = Args[i];
        // Everything after the first "--" is a file name, so "-- -plan.png" opens a file whose
        // name starts with a dash.
        if (!onlyFiles && a == "--") {
            onlyFiles = true;
        } else if (!onlyFiles && (a == "--help" || a == "-h")) {
            // Help is only noted and parsing goes on, so a mistake in a later argument still
            // throws.
            o.Help = true;
        } else if (!onlyFiles && (a == "--output" || a.rfind("--output=", 0) == 0)) {
            std::string value;
            if (a == "--output") {
                if (i + 1 >= Args.size()) throw EAnnotateError("--output needs a file name");
                value = Args[++i];
            } else {
                // Nine is the length of "--output=", equals sign included.
                value = a.substr(9);
            }
            if (outputSeen) throw EAnnotateError("--output is given twice");
            if (value.empty()) throw EAnnotateError("--output needs a file name");
            // Refusing a wrong extension here spares the user from learning of it only when saving
            // finished work.
            if (AnnotateOutputKind(value) == afkUnknown)
                throw EAnnotateError("--output must name a .vlv or .all file, not \"" + value + "\"");
            o.Output = value;
            outputSeen = true;
        } else if (!onlyFiles && a.size() > 1 && a[0] == '-') {
            // A single "-" does not come here, as the branch requires more than one character; it
            // is taken as a file name.
            throw EAnnotateError("unknown option \"" + a + "\"");
        } else {
            if (inputSeen) throw EAnnotateError("only one file can be opened");
            if (a.empty()) throw EAnnotateError("an empty file name was given");
            o.Input = a;
            inputSeen = true;
        }
    }
    return o;
}

// --- files --------------------------------------------------------------------

TAnnotateFileKind AnnotateOutputKind(const std::string& Path) {
    if (EndsWithNoCase(Path, ".vlv")) return afkObjects;
    if (EndsWithNoCase(Path, ".all")) return afkAll;
    return afkUnknown;
}

// Judges a file by its content. One that is missing, empty, unreadable or of no known format gives
// afkUnknown, because exceptions from opening and probing are caught here.
TAnnotateFileKind AnnotateFileKind(const std::string& Path) {
    const int64_t size = RegularFileSize(Path);
    if (size <= 0) return afkUnknown;
    try {
        TFileStream f(Path, fmOpenRead);
        if (VLIsAllStream(f)) return afkAll;
        if (VLIsObjectStream(f)) return afkObjects;
        // The two probes above put the stream's position back, so this reads the start of the
        // file.
        uint8_t head[16] = {};
        const int64_t n = f.Read(head, sizeof head);
        // Keeps just the bytes that were read, so the tests see the true length of a short file; a
        // negative count becomes an empty block.
        const std::vector<uint8_t> d(head, head + std::max<int64_t>(n, 0));
        if (IsRaw(d) || IsBmp(d) || VLIsPNG(d.data(), d.size()) || VLIsJPEG(d.data(), d.size()))
            return afkPicture;
    } catch (const std::exception&) {
    }
    return afkUnknown;
}

void AnnotateOpen(TVelloraVect& View, const std::string& Path, bool KeepPicture) {
    const TAnnotateFileKind kind = AnnotateFileKind(Path);
    View.EndInteraction();
    try {
        switch (kind) {
        case afkPicture: {
            const std::vector<uint8_t> data = ReadWholeFile(Path);
            // The picture is decoded completely into a bitmap of its own before the view's layers
            // or objects are touched, so a damaged file leaves the open document in place.
            TVLBitmap fresh;
            ReadPicture(Path, data, fresh);
            View.Deselect();
            View.ClearLayers();
            View.AssignVLBitmap(&fresh);
            View.RemoveAllObjects();
            break;
        }
        case afkAll:
            // The view reads this file itself, without ReadWholeFile, so the size limit has to be
            // applied here.
            if (RegularFileSize(Path) > kAnnotateMaxFileBytes)
                throw EAnnotateError("Cannot open \"" + Path + "\": the file is too large.");
            if (!View.LoadAllFromFile(Path))
                throw EAnnotateError("Cannot open \"" + Path + "\": not a layers-and-objects file.");
            View.Deselect();
            break;
        case afkObjects: {
            if (RegularFileSize(Path) > kAnnotateMaxFileBytes)
                throw EAnnotateError("Cannot open \"" + Path + "\": the file is too large.");
            if (!View.LoadObjectsFromFile(Path, false))
                throw EAnnotateError("Cannot open \"" + Path + "\": not an object file.");
            // With KeepPicture set the loaded objects go over the picture already shown; otherwise
            // picture and layers give way to a blank canvas.
            if (!KeepPicture) {
                // A white canvas that holds the objects, within a size the
                // program can show; objects beyond it stay where they are.
                const TRect e = View.ObjectsExtent();
                // Leaves a margin of 20 pixels within fixed bounds: objects reaching to 700 give a
                // width of 720, those reaching to 100 the minimum of 640. Adding in 64 bits keeps
                // a coordinate near the int limit from overflowing before it is clamped.
                const int w = std::clamp<int64_t>(int64_t(e.Right) + 20, 640, kAnnotateMaxCanvas);
                const int h = std::clamp<int64_t>(int64_t(e.Bottom) + 20, 480, kAnnotateMaxCanvas);
                TVLBitmap white;
                white.Allocate(w, h, vl24RGB);
                white.Fill(VLFillValue(clWhite));
                View.Deselect();
                View.ClearLayers();
                View.AssignVLBitmap(&white);
            }
            break;
        }
        default:
            // An unknown kind also covers a path that names no file, so the size is asked again to
            // give that case its own message.
            if (RegularFileSize(Path) < 0)
                throw EAnnotateError("Cannot open \"" + Path + "\": no such file.");
            throw EAnnotateError("Cannot open \"" + Path +
                                 "\": not a picture (PNG, JPEG, BMP, raw bitmap) or a saved "
                                 "object or layers-and-objects file.");
        }
    } catch (const EAnnotateError&) {
        // These messages already begin with "Cannot open" and pass unchanged; the handler below
        // adds that beginning to errors from the library.
        throw;
    } catch (const std::exception& e) {
        throw EAnnotateError("Cannot open \"" + Path + "\": " + e.what());
    }
    // Reached only after a successful load. The history goes last, once the new content is in
    // place, so undo cannot lead back into the previous document.
    View.DeselectAllObjs();
    ClearHistory(View);
    View.Update();
}

void AnnotateSave(TVelloraVect& View, const std::string& Output) {
    if (Output.empty())
        throw EAnnotateError("Not saved: no --output file was given on the command line.");
    // Text still being edited is stored into its object first, so that the file written below
    // includes it.
    View.StoreEditedText();
    try {
        switch (AnnotateOutputKind(Output)) {
        case afkObjects:
            View.SaveObjectsToFile(Output);
            break;
        case afkAll:
            View.SaveAllToFile(Output);
            break;
        default:
            throw EAnnotateError("Not saved: \"" + Output + "\" is neither a .vlv nor an .all file.");
        }
    } catch (const EAnnotateError&) {
        throw;
    } catch (const std::exception& e) {
        throw EAnnotateError(std::string("Not saved: ") + e.what());
    }
}

std::string AnnotateExportPath(const std::string& Output) {
    if (Output.empty()) return "";
    const size_t slash = Output.find_last_of('/');
    const size_t dot = Output.find_last_of('.');
    // A dot counts as an extension only after the last slash and not directly behind it:
    // "out/plan.vlv" becomes "out/plan.png", "my.dir/plan" becomes "my.dir/plan.png" and
    // "out/.all" becomes "out/.all.png".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExt ? Output.substr(0, dot) : Output) + ".png";
}

void AnnotateExportPng(TVelloraVect& View, const std::string& Path) {
    if (Path.empty())
        throw EAnnotateError("Not exported: no --output file was given on the command line.");
    View.StoreEditedText();
    TVLBitmap flat;
    flat.SetLocation(vlMemory);
    View.DrawLayersTo(&flat);
    if (flat.Width() <= 0 || flat.Height() <= 0) throw EAnnotateError("Not exported: no picture.");
    std::vector<uint8_t> png;
    std::string error;
    if (!VLWritePNG(flat, png, &error)) throw EAnnotateError("Not exported: " + error);
    // The PNG is complete in memory before the target path is touched, so a failure to draw or
    // encode leaves an earlier export alone.
    if (!VLReplaceFile(Path, png.data(), png.size(), error))
        throw EAnnotateError("Not exported to \"" + Path + "\": " + error);
}

// --- title --------------------------------------------------------------------

std::string AnnotateDisplayName(const std::string& Path) {
    if (Path.empty()) return "untitled";
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// An empty measure drops its separator too: "VelloraAnnotate - plan.vlv" without one,
// "VelloraAnnotate - plan.vlv - 12 cm" with one.
std::string AnnotateTitle(const std::string& Name, const std::string& Measure) {
    std::string t = "VelloraAnnotate - " + Name;
    if (!Measure.empty()) t += " - " + Measure;
    return t;
}
