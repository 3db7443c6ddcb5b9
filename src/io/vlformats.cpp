/*
 * Keeps the ordered list of file types and answers lookups by code, extension and file name. The
 * constructor copies a constant table into heap entries through the same registration path that
 * later additions use, so built-in types come first and win when an extension or code occurs
 * twice. The free functions forward to one shared registry created on first use. Lookups hand out
 * pointers to entries the registry owns, and these stay valid while other types are added but not
 * after their own entry is removed. A separate check at the end compares picture dimensions with
 * the configured pixel limit.
 */
#include "io/vlformats.h"
#include "io/vlwmf.h"

#include <algorithm>
#include <cctype>

#include "common/settings.h"

namespace {

std::string Lower(std::string s) {
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Empty pieces are dropped, so "TIF;;FAX" gives TIF and FAX. ExtensionCount depends on this, as it
// takes an empty string for the end of the list.
std::vector<std::string> SplitExtensions(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The text pointers refer to string literals, and the constructor copies them into the entry's own
// strings. The read, write and probe flags decide which handlers are set, and an unset one stays
// empty.
struct BuiltIn {
    int32_t type;
    const char* description;
    const char* extensions;
    const char* defaultExt;
    uint16_t page;
    bool read, write, probe;
    uint8_t content;
};

// The pack's own types in registration order. Their handlers are
// placeholders: the input/output component does the real reading and
// writing, and a handler's presence only records what the type supports.
// Windows metafiles are the exception: their reader is the registry's own
// (io/vlwmf.h).
constexpr BuiltIn kBuiltIns[] = {
    {vlftTIFF, "TIFF Image", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", vlpgTIFF, true, true, true, 1},
    {vlftGIF, "GIF Image", "GIF", "gif", vlpgGIF, true, true, true, 1},
    {vlftJPEG, "JPEG Image", "JPG;JPEG;JPE;JIF", "jpeg", vlpgJPEG, true, true, true, 1},
    {vlftPCX, "PaintBrush", "PCX", "pcx", vlpgPCX, true, true, true, 1},
    {vlftBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", vlpgBMP, true, true, true, 1},
    {vlftBMPRAW, "Raw Bitmap", "", "", vlpgNone, true, true, false, 0},
    {vlftICO, "Windows Icon", "ICO", "ico", vlpgNone, true, true, true, 1},
    {vlftCUR, "Windows Cursor", "CUR", "cur", vlpgNone, true, false, false, 0},
    {vlftPNG, "Portable Network Graphics", "PNG", "png", vlpgPNG, true, true, true, 1},
    {vlftDICOM, "DICOM Medical Image", "DCM;DIC;DICOM;V2", "dicom", vlpgNone, true, true, true, 1},
    {vlftWMF, "Windows Metafile", "WMF", "wmf", vlpgNone, true, false, false, 0},
    // Enhanced metafiles are recognised but cannot be read (see io/vlwmf.h).
    {vlftEMF, "Enhanced Windows Metafile", "EMF", "emf", vlpgNone, false, false, false, 0},
    {vlftTGA, "Targa Image", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", vlpgTGA, true, true, true, 1},
    {vlftPXM, "Portable Pixmap, Graymap, Bitmap", "PXM;PPM;PGM;PBM", "pxm", vlpgNone, true, true, true, 1},
    {vlftWBMP, "Wireless Bitmap", "WBMP", "wbmp", vlpgNone, true, true, true, 1},
    {vlftJP2, "JPEG2000", "JP2", "jp2", vlpgJ2000, true, true, true, 1},
    {vlftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", vlpgJ2000, true, true, true, 1},
    {vlftPS, "PostScript", "PS;EPS", "eps", vlpgNone, false, true, false, 0},
    {vlftPDF, "Adobe PDF", "PDF", "pdf", vlpgNone, false, true, false, 0},
    {vlftDCX, "Multipage PCX", "DCX", "dcx", vlpgNone, true, true, true, 1},
    {vlftRAW, "Camera Raw Image",
     "CRW;CR2;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;"
     "DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW",
     "raw", vlpgNone, true, false, false, 0},
    {vlftPSD, "Photoshop PSD", "PSD;PSB", "psd", vlpgNone, true, true, true, 1},
    {vlftVLV, "Vectorial Objects", "VLV", "vlv", vlpgNone, true, true, true, 1},
    {vlftLYR, "Layers", "LYR", "lyr", vlpgNone, true, true, true, 1},
    {vlftALL, "Layers and Objects", "ALL", "all", vlpgNone, true, true, true, 1},
    {vlftHDP, "Microsoft HD Photo", "WDP;HDP;JXR", "hdp", vlpgNone, true, true, true, 1},
};

} // namespace

TVLFormatRegistry::TVLFormatRegistry() {
    for (const BuiltIn& b : kBuiltIns) {
        if (b.type == vlftHDP && !HDPhotoAvailable()) continue;
        auto e = std::make_unique<TVLFileFormatInfo>();
        e->FileType = b.type;
        e->Description = b.description;
        e->Extensions = b.extensions;
        e->DefaultExtension = b.defaultExt;
        e->ContentCheck = b.content;
        e->OptionsPage = b.page;
        if (b.read) e->ReadHandler = [](TStream&, TVLBitmap&) {};
        // This has to follow the placeholder assignment above, which would otherwise overwrite the
        // real reader.
        if (b.type == vlftWMF) e->ReadHandler = VLReadWMFStream;
        if (b.write) e->WriteHandler = [](TStream&, TVLBitmap&) {};
        if (b.probe) e->ProbeHandler = [](TStream&, int32_t) { return false; };
        // Inside the constructor this is the member function. The free function of the same name
        // would call VLFormats() again while its static object is still being built.
        RegisterFormat(std::move(e));
    }
}

const TVLFileFormatInfo* TVLFormatRegistry::FindFormatByType(int32_t fileType) const {
    // Code 0 means "unknown", so it finds nothing even if an entry was registered with it.
    if (fileType == 0) return nullptr;
    for (const auto& e : entries_)
        if (e->FileType == fileType) return e.get();
    return nullptr;
}

const TVLFileFormatInfo* TVLFormatRegistry::FindFormatByExtension(const std::string& ext) const {
    std::string want = Lower(ext);
    // Only one leading dot is removed, so ".tif" and "TIF" both match while "..tif" does not. A
    // lone dot becomes empty and finds nothing.
    if (!want.empty() && want[0] == '.') want.erase(0, 1);
    if (want.empty()) return nullptr;
    for (const auto& e : entries_)
        for (const std::string& x : SplitExtensions(e->Extensions))
            if (Lower(x) == want) return e.get();
    return nullptr;
}

std::string TVLFormatRegistry::ExtensionAt(int32_t fileType, int n) const {
    const TVLFileFormatInfo* e = FindFormatByType(fileType);
    if (e == nullptr || n < 0) return "";
    std::vector<std::string> parts = SplitExtensions(e->Extensions);
    return n < static_cast<int>(parts.size()) ? parts[static_cast<size_t>(n)] : "";
}

// Counts upwards until ExtensionAt returns an empty string, so an unknown type and one without
// extensions both give 0.
int TVLFormatRegistry::ExtensionCount(int32_t fileType) const {
    int n = 0;
    while (!ExtensionAt(fileType, n).empty()) ++n;
    return n;
}

bool ExtensionInList(const std::string& ext, const std::string& list) {
    std::string l = Lower(list);
    if (l == "*.*" || l == "*.*;") return true;
    std::string e = Lower(ext);
    // The dot in front and the semicolon behind make the search match whole items: "pg" becomes
    // ".pg;", which does not occur in "*.mpg;". The last item of a list therefore needs its
    // semicolon too.
    if (e.empty() || e[0] != '.') e.insert(e.begin(), '.');
    if (e.size() < 2) return false;
    return l.find(e + ";") != std::string::npos;
}

int32_t TVLFormatRegistry::FormatTypeFromExtension(const std::string& ext) const {
    // Registered entries come first, so a type registered for "mpg" takes precedence over the
    // fixed lists below.
    if (const TVLFileFormatInfo* e = FindFormatByExtension(ext)) return e->FileType;
    if (ExtensionInList(ext, "*.mpe;*.mpg;*.mpeg;")) return vlftMPEG;
    if (ExtensionInList(ext, "*.wmv;")) return vlftWMV;
    return 0;
}

int32_t TVLFormatRegistry::FormatTypeFromFileName(const std::string& fileName) const {
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    // The dot must come after the last slash: "a.d/file" gives 0, while "a/b.TIF" is looked up as
    // ".TIF".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    return FormatTypeFromExtension(fileName.substr(dot));
}

// Takes ownership and ignores null. A code already in the list is not replaced: the new entry goes
// to the end, where lookups by that code still find the older one. Unregister the old entry first
// to replace it.
void TVLFormatRegistry::RegisterFormat(std::unique_ptr<TVLFileFormatInfo> entry) {
    if (!entry) return;
    if (entry->DefaultExtension.empty()) {
        std::vector<std::string> parts = SplitExtensions(entry->Extensions);
        if (!parts.empty()) entry->DefaultExtension = Lower(parts[0]);
    }
    entries_.push_back(std::move(entry));
}

void TVLFormatRegistry::UnregisterFormat(int32_t fileType) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e->FileType == fileType; });
    // Erasing destroys the entry, so pointers obtained from lookups become invalid. A later entry
    // with the same code then takes its place, and an unknown code changes nothing.
    if (it != entries_.end()) entries_.erase(it);
}

TVLFormatRegistry& VLFormats() {
    static TVLFormatRegistry registry;
    return registry;
}

const TVLFileFormatInfo* FindFormatByType(int32_t t) { return VLFormats().FindFormatByType(t); }
const TVLFileFormatInfo* FindFormatByExtension(const std::string& e) {
    return VLFormats().FindFormatByExtension(e);
}
std::string ExtensionAt(int32_t t, int n) { return VLFormats().ExtensionAt(t, n); }
int ExtensionCount(int32_t t) { return VLFormats().ExtensionCount(t); }
int32_t FormatTypeFromExtension(const std::string& e) { return VLFormats().FormatTypeFromExtension(e); }
int32_t FormatTypeFromFileName(const std::string& n) { return VLFormats().FormatTypeFromFileName(n); }
void RegisterFormat(std::unique_ptr<TVLFileFormatInfo> e) { VLFormats().RegisterFormat(std::move(e)); }
void UnregisterFormat(int32_t t) { VLFormats().UnregisterFormat(t); }

bool VLImagePixelsAllowed(uint64_t width, uint64_t height) {
    const int64_t limit = VLSettings().MaxImagePixels;
    if (limit <= 0) return true;
    // Tested before multiplying because the product can wrap: 4294967296 by 4294967296 would give
    // 0 and pass any limit. Here the quotient is 4294967295, so that height is refused. The zero
    // test prevents a division by zero.
    if (width != 0 && height > UINT64_MAX / width) return false;
    return width * height <= uint64_t(limit);
}
