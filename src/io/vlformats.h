// The process-wide registry of file types and the detection of a stream's or
// a file's type from its contents.
//
// The registry is an ordered list of TVLFileFormatInfo entries: order decides
// lookups by extension (first match wins) and the order in which probe
// handlers are asked. It is filled on first use with the pack's own types and
// lives until the process ends; it is read and changed on the window's thread
// only.
//
// Detection never throws and always puts the stream back where it was. Each
// signature test reads only inside the stream; a test that cannot read what it
// needs (a short stream, an offset past the end, a malformed directory) simply
// answers "not this type" and detection goes on with the next test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStream;
class TVLBitmap;

// Codes of the file types. 0 never names a type.
enum : int32_t {
    vlftUnknown = 0,
    vlftTIFF = 1,
    vlftGIF = 2,
    vlftJPEG = 3,
    vlftPCX = 4,
    vlftBMP = 5,
    vlftICO = 6,
    vlftCUR = 7,
    vlftPNG = 8,
    vlftWMF = 9,
    vlftEMF = 10,
    vlftTGA = 11,
    vlftPXM = 12,
    vlftJP2 = 13,
    vlftJ2K = 14,
    vlftAVI = 15,
    vlftWBMP = 16,
    vlftPS = 17,
    vlftPDF = 18,
    vlftDCX = 19,
    vlftRAW = 20,
    vlftBMPRAW = 21,
    vlftWMV = 22,
    vlftMPEG = 23,
    vlftPSD = 24,
    vlftVLV = 25,
    vlftLYR = 26,
    vlftALL = 27,
    vlftDICOM = 28,
    vlftHDP = 29,
};

// Pages of the input/output parameters dialog.
enum : uint16_t {
    vlpgNone = 0,
    vlpgJPEG = 4,
    vlpgTIFF = 8,
    vlpgGIF = 16,
    vlpgBMP = 32,
    vlpgPCX = 64,
    vlpgPNG = 128,
    vlpgTGA = 256,
    vlpgJ2000 = 512,
};

using TVLReadHandler = std::function<void(TStream&, TVLBitmap&)>;
using TVLWriteHandler = std::function<void(TStream&, TVLBitmap&)>;
using TVLProbeHandler = std::function<bool(TStream&, int32_t fileType)>;

struct TVLFileFormatInfo {
    int32_t FileType = 0;
    std::string Description;
    std::string Extensions;       // upper case, no dots, ";"-separated
    std::string DefaultExtension; // lower case, no dot
    uint8_t ContentCheck = 0;     // 1: the type can be told from the contents
    uint16_t OptionsPage = vlpgNone;
    TVLReadHandler ReadHandler;   // empty: the type cannot be read
    TVLWriteHandler WriteHandler; // empty: the type cannot be written
    TVLProbeHandler ProbeHandler; // empty: no content test after the built-in ones
};

// The registry, filled on first call.
class TVLFormatRegistry {
public:
    TVLFormatRegistry();

    const std::vector<std::unique_ptr<TVLFileFormatInfo>>& Entries() const { return entries_; }

    // The first entry with that code; nullptr for 0 or when none has it.
    const TVLFileFormatInfo* FindFormatByType(int32_t fileType) const;
    // Extension lookup: lowered, a leading dot removed; entries in registry
    // order and each entry's extensions in order; the first equal one wins.
    const TVLFileFormatInfo* FindFormatByExtension(const std::string& ext) const;
    // The n-th (from 0) extension of the type, or "" when there is none.
    std::string ExtensionAt(int32_t fileType, int n) const;
    int ExtensionCount(int32_t fileType) const;
    // The registered type, else 23 for MPEG and 22 for WMV extensions, else 0.
    int32_t FormatTypeFromExtension(const std::string& ext) const;
    int32_t FormatTypeFromFileName(const std::string& fileName) const;

    // Appends the entry; an empty DefaultExtension becomes the first extension.
    void RegisterFormat(std::unique_ptr<TVLFileFormatInfo> entry);
    // Removes the first entry with that code.
    void UnregisterFormat(int32_t fileType);

    // Whether an HD Photo decoder exists on this system. There is none here,
    // so type 29 is not registered; detection still recognises its files.
    static bool HDPhotoAvailable() { return false; }

private:
    std::vector<std::unique_ptr<TVLFileFormatInfo>> entries_;
};

TVLFormatRegistry& VLFormats();

// Convenience forms over VLFormats().
const TVLFileFormatInfo* FindFormatByType(int32_t fileType);
const TVLFileFormatInfo* FindFormatByExtension(const std::string& ext);
std::string ExtensionAt(int32_t fileType, int n);
int ExtensionCount(int32_t fileType);
int32_t FormatTypeFromExtension(const std::string& ext);
int32_t FormatTypeFromFileName(const std::string& fileName);
void RegisterFormat(std::unique_ptr<TVLFileFormatInfo> entry);
void UnregisterFormat(int32_t fileType);

// Whether `ext` (lowered, a dot put in front when it has none, at least two
// characters) followed by ";" occurs in the lowered `list`; "*.*" and "*.*;"
// match everything.
bool ExtensionInList(const std::string& ext, const std::string& list);

// The type of the stream's contents, from its position on; the position is the
// same afterwards. 0 when nothing matches.
int32_t DetectStreamFormat(TStream& stream);

// The type of a file. Mode 0: contents only, except for types the extension
// names that have no content check; 1: contents confirmed by the extension;
// 2: contents, falling back to the extension.
int32_t DetectFileFormat(const std::string& fileName, int mode);

// Whether a picture of width x height pixels is within the MaxImagePixels
// setting (always true when the setting is 0 or less). The readers ask before
// they allocate anything of the picture's size.
bool VLImagePixelsAllowed(uint64_t width, uint64_t height);

// Signature probes of the pack's own streams; each restores the position.
// An object block: "VLV" and a version byte from 49 to 86.
bool VLIsObjectStream(TStream& stream);
// A layers stream: the 25-byte header with the "VELLORALAYERS" magic and a
// positive layer count.
bool VLIsLayersStream(TStream& stream);
// The combined layers-and-objects stream: an int32 offset of the object
// block, counted from the start of the combined stream, not negative and not
// beyond its end; a layers stream right after it and an object block there.
bool VLIsAllStream(TStream& stream);
