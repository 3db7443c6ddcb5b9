// Content detection. Every signature test goes through Probe, which reads
// only inside the stream and reports a read that would leave it as "not
// there"; a test that cannot read what it needs answers false.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "io/vlformats.h"
#include "platform/forms/streams.h"

namespace {

// Offsets given to Probe count from the stream position it was built at, so a picture embedded in
// a larger stream is tested as if it began at 0. Each read seeks first, so several probes can work
// on one stream, and the destructor puts the position back.
class Probe {
public:
    // Measuring the size moves the stream to its end, so the position has to be set back here. A
    // start beyond the end gives a negative size, and Read then refuses every request.
    Probe(TStream& s, int64_t start) : s_(s), p_(start) {
        int64_t end = s.Seek(0, soEnd);
        size_ = end - start;
        s.SetPosition(start);
    }
    ~Probe() {
        try { s_.SetPosition(p_); } catch (...) {}
    }

    // Bytes from the probe's start to the end of the stream.
    int64_t Size() const { return size_; }
    int64_t Start() const { return p_; }

    // Reads n bytes at offset off (from the probe's start); false when any of
    // them lies outside the stream.
    bool Read(int64_t off, void* buf, int64_t n) {
        // The length is compared with size_ - off, because off + n could overflow when the offset
        // comes from a file. With size 100 and offset 98, n = 2 passes and n = 4 is refused.
        if (off < 0 || n < 0 || off > size_ || n > size_ - off) return false;
        s_.SetPosition(p_ + off);
        return s_.Read(buf, n) == n;
    }
    bool U8(int64_t off, uint8_t& v) { return Read(off, &v, 1); }
    bool U16(int64_t off, uint16_t& v, bool bigEndian = false) {
        uint8_t b[2];
        if (!Read(off, b, 2)) return false;
        // Combining the bytes by shifts makes the result independent of the host's byte order: 1,
        // 0 gives 256 big-endian and 1 little-endian.
        v = bigEndian ? uint16_t((b[0] << 8) | b[1]) : uint16_t(b[0] | (b[1] << 8));
        return true;
    }
    bool U32(int64_t off, uint32_t& v, bool bigEndian = false) {
        uint8_t b[4];
        if (!Read(off, b, 4)) return false;
        v = bigEndian ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]
                      : uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        return true;
    }
    bool U64(int64_t off, uint64_t& v, bool bigEndian) {
        uint32_t a, b;
        if (!U32(off, a, bigEndian) || !U32(off + 4, b, bigEndian)) return false;
        v = bigEndian ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
        return true;
    }
    bool Starts(int64_t off, const char* text, size_t n) {
        char buf[32];
        // The length is passed in because some signatures contain a zero byte, where strlen would
        // stop. A text longer than the 32-byte buffer answers false.
        if (n > sizeof buf || !Read(off, buf, static_cast<int64_t>(n))) return false;
        return std::memcmp(buf, text, n) == 0;
    }

private:
    TStream& s_;
    int64_t p_;
    int64_t size_ = 0;
};

// --- TIFF directories -------------------------------------------------------

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    // For types other than 3 this is simply the first 32 bits of the value field, which may be an
    // offset or part of a larger value. Check type and count before relying on it.
    uint32_t value; // the first value when it is stored inline (SHORT or LONG)
};

// Reads the header and the first directory. False when the header is not
// valid or the directory cannot be read inside the stream.
bool ReadFirstTiffDirectory(Probe& pr, std::vector<TiffEntry>& out) {
    char order[2];
    if (!pr.Read(0, order, 2)) return false;
    bool be;
    if (order[0] == 'I' && order[1] == 'I') be = false;
    else if (order[0] == 'M' && order[1] == 'M') be = true;
    else return false;
    uint16_t version;
    if (!pr.U16(2, version, be)) return false;
    // Only 43 selects the wide layout with 64-bit offsets and 20-byte entries. Other numbers are
    // parsed as the classic layout, which lets a header such as II followed by RO get through to
    // RawHeader in TiffTest.
    bool big = version == 43;
    uint64_t ifd;
    if (big) {
        uint16_t bytesize, zero;
        if (!pr.U16(4, bytesize, be) || !pr.U16(6, zero, be) || bytesize != 8 || zero != 0) return false;
        if (!pr.U64(8, ifd, be)) return false;
    } else {
        uint32_t o;
        if (!pr.U32(4, o, be)) return false;
        ifd = o;
    }
    // This range check has to precede the cast: an offset below the stream size is sure to fit a
    // signed position.
    if (ifd == 0 || ifd >= static_cast<uint64_t>(pr.Size())) return false;
    int64_t at = static_cast<int64_t>(ifd);
    uint64_t count;
    if (big) {
        if (!pr.U64(at, count, be)) return false;
        at += 8;
    } else {
        uint16_t c;
        if (!pr.U16(at, c, be)) return false;
        count = c;
        at += 2;
    }
    // Dividing the bytes left by the entry size avoids multiplying a count taken from the file.
    // With 190 bytes left, at most 15 classic entries of 12 bytes fit. The same test bounds the
    // reserve below.
    const int64_t entrySize = big ? 20 : 12;
    // The whole directory must lie inside the stream before we trust its count.
    if (count > static_cast<uint64_t>((pr.Size() - at) / entrySize)) return false;
    out.clear();
    out.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i, at += entrySize) {
        TiffEntry e{};
        if (!pr.U16(at, e.tag, be) || !pr.U16(at + 2, e.type, be)) return false;
        int64_t valueAt;
        if (big) {
            if (!pr.U64(at + 4, e.count, be)) return false;
            valueAt = at + 12;
        } else {
            uint32_t c;
            if (!pr.U32(at + 4, c, be)) return false;
            e.count = c;
            valueAt = at + 8;
        }
        // A 16-bit value fills only the first two bytes of its field. Read as 32 bits in
        // big-endian order, a stored 5 would come out as 327680.
        if (e.type == 3) {
            uint16_t v;
            if (!pr.U16(valueAt, v, be)) return false;
            e.value = v;
        } else {
            uint32_t v;
            if (!pr.U32(valueAt, v, be)) return false;
            e.value = v;
        }
        out.push_back(e);
    }
    return true;
}

// The result points into d, so it is good only while d exists and is not changed. With duplicate
// tags the first one wins.
const TiffEntry* FindTag(const std::vector<TiffEntry>& d, uint16_t tag) {
    for (const TiffEntry& e : d)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Requires all five tags in a little-endian file. Detect asks this before TiffTest because both
// read the same kind of directory, and a file that also has tags 256 and 257 could be taken for
// TIFF there.
bool IsHDPhoto(Probe& pr) {
    if (pr.Size() <= 8 || !pr.Starts(0, "II", 2)) return false;
    std::vector<TiffEntry> d;
    if (!ReadFirstTiffDirectory(pr, d)) return false;
    for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
        if (FindTag(d, tag) == nullptr) return false;
    return true;
}

// Any one of the three patterns is enough. The second checks type and count before value, so that
// the number compared is a single inline one.
bool IsTiffCameraRaw(const std::vector<TiffEntry>& d) {
    if (const TiffEntry* e = FindTag(d, 50706); e && e->type == 1 && e->count == 4) return true;
    if (const TiffEntry* e = FindTag(d, 262);
        e && e->type == 3 && e->count == 1 && (e->value == 32803 || e->value == 34892))
        return true;
    // Here both w and h must be below 200: 160 and 120 pass, 200 and 120 do not.
    const TiffEntry* w = FindTag(d, 256);
    const TiffEntry* h = FindTag(d, 257);
    return FindTag(d, 330) && FindTag(d, 37398) && w && h && w->value < 200 && h->value < 200;
}

// Looks at the first 16 bytes only and follows no offsets. TiffTest uses it to tell raw from TIFF,
// and Detect uses it to keep such files out of the loose JPEG search.
bool RawHeader(Probe& pr) {
    uint8_t b[16];
    if (pr.Size() <= 16 || !pr.Read(0, b, 16)) return false;
    bool order = (b[0] == 'M' && b[1] == 'M') || (b[0] == 'I' && b[1] == 'I');
    if (order && ((b[2] == 'R' && b[3] == 'O') || (b[2] == 'O' && b[3] == 'R') || (b[2] == 'R' && b[3] == 'S')))
        return true;
    if (std::memcmp(b, "FUJIFILM", 8) == 0) return true;
    if (b[1] == 'M' && b[2] == 'R' && b[3] == 'M') return true;
    if (order && b[8] == 'C' && b[9] == 'R') return true;
    return order && b[6] == 'H' && b[11] == 'C' && b[12] == 'D' && b[13] == 'R';
}

// 0: not TIFF; 1: TIFF; 20: camera raw; -1: a TIFF-structured camera raw,
// which detection passes on to the later tests.
int TiffTest(Probe& pr) {
    if (pr.Size() <= 20) return 0;
    std::vector<TiffEntry> d;
    if (!ReadFirstTiffDirectory(pr, d)) return 0;
    if (FindTag(d, 256) == nullptr || FindTag(d, 257) == nullptr) return 0;
    // This comes before RawHeader, so a file that matches both gives -1. Detect returns only
    // positive answers from here and goes on with its later tests.
    if (IsTiffCameraRaw(d)) return -1;
    return RawHeader(pr) ? vlftRAW : vlftTIFF;
}

// --- icons, cursors ---------------------------------------------------------

bool IconOrCursor(Probe& pr, uint16_t wantType) {
    // The minimum is the 6-byte header, one 16-byte entry and one byte of data.
    if (pr.Size() < 23) return false;
    uint16_t reserved, type, count;
    if (!pr.U16(0, reserved) || !pr.U16(2, type) || !pr.U16(4, count)) return false;
    if (reserved != 0 || type != wantType || count == 0) return false;
    for (int64_t i = 0; i < count; ++i) {
        // Entry 0 lies at 6 and entry 1 at 22. For entry 1 the picture offset must therefore be at
        // least 38, past the end of that entry.
        int64_t at = 6 + 16 * i;
        uint8_t fourth;
        uint32_t size, offset;
        if (!pr.U8(at + 3, fourth) || !pr.U32(at + 8, size) || !pr.U32(at + 12, offset)) return false;
        if (fourth != 0 || size == 0) return false;
        // Offsets count from the start of the icon file, which is where the
        // probe started, so the entry's end is compared in the same terms.
        if (static_cast<int64_t>(offset) < at + 16) return false;
    }
    return true;
}

// There is no signature to compare, so the header bytes are only checked for allowed values. A
// metafile without the 22-byte prefix begins 1, 0, 9 and passes the first two checks, but its byte
// 16 is 0 and is refused by the third.
bool Targa(Probe& pr) {
    uint8_t h[18];
    if (!pr.Read(0, h, 18)) return false;
    if (h[1] > 1) return false;
    if (h[2] != 1 && h[2] != 2 && h[2] != 3 && h[2] != 9 && h[2] != 10 && h[2] != 11) return false;
    uint8_t d = h[16];
    if (d != 1 && d != 4 && d != 8 && d != 16 && d != 24 && d != 32) return false;
    return (h[12] | (h[13] << 8)) != 0 && (h[14] | (h[15] << 8)) != 0;
}

// --- portable pixmaps -------------------------------------------------------

class WordReader {
public:
    explicit WordReader(Probe& pr) : pr_(pr) {}
    // The next word; "#" gives a comment word. False at the end.
    bool Next(std::string& word, bool& comment) {
        word.clear();
        comment = false;
        char c;
        // Characters that are neither alphanumeric nor # are separators, so runs of spaces and
        // line ends produce no empty words.
        while (Get(c)) {
            if (c == '#') {
                comment = true;
                while (Get(c) && c != '\n' && c != '\r') {}
                return true;
            }
            if (std::isalnum(static_cast<unsigned char>(c))) {
                word.push_back(c);
                while (Get(c)) {
                    if (!std::isalnum(static_cast<unsigned char>(c))) {
                        // The character was just served from buf_, so stepping back stays inside
                        // the buffer even when # opened a fresh block.
                        if (c == '#') --pos_; // a comment right after a word starts the next word
                        break;
                    }
                    // The rest of a long word is read but dropped, which bounds memory on binary
                    // input. A cut word cannot pass as a number, since WordNumber refuses more
                    // than 18 characters.
                    if (word.size() < 64) word.push_back(c);
                }
                return true;
            }
        }
        return false;
    }

private:
    bool Get(char& c) {
        // The empty buffer makes the first call load a block. Later calls refill only when pos_
        // has run past the block, which spares a seek and a read for each character.
        if (pos_ >= bufStart_ + static_cast<int64_t>(buf_.size())) {
            int64_t left = pr_.Size() - pos_;
            if (left <= 0) return false;
            int64_t n = std::min<int64_t>(left, 4096);
            buf_.resize(static_cast<size_t>(n));
            if (!pr_.Read(pos_, buf_.data(), n)) return false;
            bufStart_ = pos_;
        }
        c = buf_[static_cast<size_t>(pos_ - bufStart_)];
        ++pos_;
        return true;
    }
    Probe& pr_;
    std::vector<char> buf_;
    int64_t bufStart_ = 0;
    int64_t pos_ = 0;
};

int64_t WordNumber(const std::string& w) {
    // Eighteen digits always fit int64_t, so the sum below needs no overflow test. The answer -1
    // means "not a number" and stays distinct from a real 0.
    if (w.empty() || w.size() > 18) return -1;
    int64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool PortablePixmap(Probe& pr) {
    WordReader r(pr);
    std::string w;
    bool comment;
    int words = 0;
    auto next = [&](std::string& out) {
        // Comments use up the limit of 501 words although they are not handed out, so a stream
        // full of them cannot keep the search going.
        while (words < 501 && r.Next(out, comment)) {
            ++words;
            if (!comment) return true;
        }
        return false;
    };
    if (!next(w) || w.size() != 2 || w[0] != 'P' || w[1] < '1' || w[1] > '6') return false;
    if (!next(w)) return false;
    int64_t width = WordNumber(w);
    // Zero words are passed over: P4 0 12 34 gives width 12 and height 34. A word that is not a
    // number gives -1, which ends the loop and fails the final test.
    while (width == 0) {
        if (!next(w)) return false;
        width = WordNumber(w);
    }
    if (!next(w)) return false;
    int64_t height = WordNumber(w);
    return width > 0 && height > 0;
}

bool MultiPagePcx(Probe& pr) {
    uint32_t magic;
    if (!pr.U32(0, magic) || magic != 987654321u) return false;
    // The list ends at a 0 or after 1024 offsets. An offset equal to the stream size is already
    // outside and refuses the file.
    for (int i = 0; i < 1024; ++i) {
        uint32_t off;
        if (!pr.U32(4 + 4 * i, off)) return false;
        if (off == 0) break;
        if (static_cast<int64_t>(off) >= pr.Size()) return false;
    }
    return true;
}

bool WindowsMetafile(Probe& pr) {
    uint32_t first;
    if (!pr.U32(0, first)) return false;
    // With the 22-byte prefix present, the three fields are read at 22, 24 and 38 instead of 0, 2
    // and 16.
    int64_t at = first == 2596720087u ? 22 : 0;
    uint16_t type, headerSize, params;
    if (!pr.U16(at, type) || !pr.U16(at + 2, headerSize) || !pr.U16(at + 16, params)) return false;
    return type == 1 && headerSize == 9 && params == 0;
}

bool EnhancedMetafile(Probe& pr) {
    uint32_t type, sig;
    if (!pr.U32(0, type) || !pr.U32(40, sig)) return false;
    return type == 1 && sig == 1179469088u;
}

bool Photoshop(Probe& pr) {
    uint16_t version, channels, depth, mode;
    if (!pr.Starts(0, "8BPS", 4)) return false;
    if (!pr.U16(4, version, true) || !pr.U16(12, channels, true) || !pr.U16(22, depth, true) ||
        !pr.U16(24, mode, true))
        return false;
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 &&
           depth <= 16 && mode < 10;
}

// The three bytes may start at offsets 0 to 149, and the last of these reads index 151, hence the
// 152-byte buffer.
bool JpegMarkerNearStart(Probe& pr) {
    uint8_t buf[152];
    int64_t n = std::min<int64_t>(pr.Size(), 152);
    if (n < 3 || !pr.Read(0, buf, n)) return false;
    for (int64_t i = 0; i + 2 < n && i < 150; ++i)
        if (buf[i] == 255 && buf[i + 1] == 216 && buf[i + 2] == 255) return true;
    return false;
}

// Runs one test; an exception inside it counts as "not this type".
template <typename F>
bool Try(F&& f) {
    try {
        return f();
    } catch (...) {
        return false;
    }
}

// The first test that passes decides, so the order is part of the result. For example, icons begin
// 0, 0, 1 and cursors 0, 0, 2, which also satisfy Targa's first checks, so both are asked before
// it.
int32_t Detect(TStream& stream) {
    int64_t p = stream.Position();
    Probe pr(stream, p);
    const int64_t S = pr.Size();

    if (Try([&] { return S > 12 && pr.Starts(0, "JFIF\0", 5); })) return vlftJPEG;
    if (Try([&] { return S > 13 && pr.Starts(0, "GIF", 3); })) return vlftGIF;
    if (Try([&] { return S > 12 && pr.Starts(0, "PCX2\0", 5); })) return vlftPCX;
    if (Try([&] { return S > 4 && pr.Starts(0, "PCX\0", 4); })) return vlftPCX;
    if (Try([&] { uint16_t v; return S > 14 && pr.U16(0, v) && v == 19778; })) return vlftBMP;
    if (Try([&] { uint8_t a, b; return S > 128 && pr.U8(0, a) && pr.U8(1, b) && a == 10 && b <= 5; }))
        return vlftPCX;
    if (Try([&] { return S > 12 && pr.Starts(0, "TIFF\0", 5); })) return vlftTIFF;
    if (Try([&] { return IsHDPhoto(pr); })) return vlftHDP;
    int tiff = 0;
    // The outcome travels through tiff, not through Try's answer. An exception leaves it 0, and
    // both 0 and -1 fall through to the next tests.
    Try([&] { tiff = TiffTest(pr); return true; });
    if (tiff > 0) return tiff;
    if (Try([&] { return S > 8 && pr.Starts(0, "\x89PNG", 4); })) return vlftPNG;
    if (Try([&] { return pr.Starts(128, "DICM", 4); })) return vlftDICOM;
    if (Try([&] { return IconOrCursor(pr, 1); })) return vlftICO;
    if (Try([&] { return IconOrCursor(pr, 2); })) return vlftCUR;
    if (Try([&] { return Targa(pr); })) return vlftTGA;
    if (Try([&] { return PortablePixmap(pr); })) return vlftPXM;
    if (Try([&] {
            uint32_t a, b, c;
            return pr.U32(0, a, true) && pr.U32(4, b, true) && pr.U32(8, c, true) && a == 12 &&
                   b == 1783636000u && c == 218793738u;
        }))
        return vlftJP2;
    if (Try([&] { uint16_t a, b; return pr.U16(0, a, true) && pr.U16(2, b, true) && a == 65359 && b == 65361; }))
        return vlftJ2K;
    if (Try([&] { return pr.Starts(0, "RIFF", 4) && pr.Starts(8, "AVI ", 4); })) return vlftAVI;
    if (Try([&] { return MultiPagePcx(pr); })) return vlftDCX;
    if (Try([&] { return WindowsMetafile(pr); })) return vlftWMF;
    if (Try([&] { return EnhancedMetafile(pr); })) return vlftEMF;
    if (Try([&] { return Photoshop(pr); })) return vlftPSD;
    // The pack's own tests start at the stream's current position, which earlier probe reads have
    // moved, so p is set again before each.
    if (Try([&] { stream.SetPosition(p); return VLIsObjectStream(stream); })) return vlftVLV;
    if (Try([&] { stream.SetPosition(p); return VLIsLayersStream(stream); })) return vlftLYR;
    if (Try([&] { stream.SetPosition(p); return VLIsAllStream(stream); })) return vlftALL;
    if (!Try([&] { return RawHeader(pr); }) && Try([&] { return JpegMarkerNearStart(pr); }))
        return vlftJPEG;
    // A handler must not register or unregister types, since that would change the list under this
    // loop. The pack's own placeholders answer false, so only handlers registered elsewhere can
    // match here.
    for (const auto& e : VLFormats().Entries()) {
        if (!e->ProbeHandler) continue;
        if (Try([&] { stream.SetPosition(p); return e->ProbeHandler(stream, e->FileType); }))
            return e->FileType;
    }
    // The camera-raw plug-in library is not part of this system, so its
    // identification answers no.
    return 0;
}

// The dot is kept, so a/b.TIF gives .tif. A dot in a directory name does not count: a.d/file gives
// an empty string.
std::string LowerExtension(const std::string& fileName) {
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = fileName.substr(dot);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

} // namespace

int32_t DetectStreamFormat(TStream& stream) {
    int64_t p;
    try {
        p = stream.Position();
    } catch (...) {
        return 0;
    }
    int32_t result = 0;
    // Probe's destructor does not run when its constructor throws, for instance after the seek to
    // the end. The position saved here covers that case.
    try {
        result = Detect(stream);
    } catch (...) {
        result = 0;
    }
    try { stream.SetPosition(p); } catch (...) {}
    return result;
}

int32_t DetectFileFormat(const std::string& fileName, int mode) {
    int32_t result = 0;
    struct stat st{};
    // A missing file, a directory or an empty name leaves result at 0 without opening anything.
    // The extension rules below still apply, so a name alone can yield a type.
    if (!fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        try {
            TFileStream f(fileName, fmOpenRead);
            result = DetectStreamFormat(f);
        } catch (...) {
            result = 0;
        }
    }
    std::string ext = LowerExtension(fileName);
    const TVLFileFormatInfo* e = FindFormatByExtension(ext);
    if (e != nullptr && e->FileType == vlftRAW && result == vlftTIFF) return vlftRAW;
    // This holds in every mode and overrides what the contents said: a .wmf name gives the
    // metafile type even if another signature matched.
    if (e != nullptr && e->ContentCheck == 0) return e->FileType;
    if (mode == 1 && result != 0) {
        if (e != nullptr) {
            // Between an icon and a cursor the extension decides; for any other
            // pair the extension only confirms what the contents say.
            bool iconish = (result == vlftICO || result == vlftCUR) &&
                           (e->FileType == vlftICO || e->FileType == vlftCUR);
            if (iconish) return e->FileType;
            if (result != e->FileType) return 0;
            return result;
        }
        // The pack registers no AVI entry, so in this mode the extension is compared directly.
        // Other contents with an unregistered extension give 0.
        return (result == vlftAVI && ext == ".avi") ? result : 0;
    }
    if (mode == 2 && result == 0 && e != nullptr) return e->FileType;
    return result;
}

// --- the pack's own streams -------------------------------------------------

bool VLIsObjectStream(TStream& stream) {
    int64_t p = stream.Position();
    Probe pr(stream, p);
    uint8_t h[4];
    if (!pr.Read(0, h, 4)) return false;
    return h[0] == 'V' && h[1] == 'L' && h[2] == 'V' && h[3] >= 49 && h[3] <= 86;
}

bool VLIsLayersStream(TStream& stream) {
    int64_t p = stream.Position();
    Probe pr(stream, p);
    uint32_t count;
    if (!pr.Starts(0, "VELLORALAYERS", 13) || !pr.U32(21, count)) return false;
    // The signed cast turns counts from 2147483648 up into negative numbers, which are refused
    // like 0.
    return static_cast<int32_t>(count) > 0;
}

bool VLIsAllStream(TStream& stream) {
    int64_t p = stream.Position();
    bool ok = false;
    {
        // The inner block ends this probe before the final restore, and its destructor also covers
        // the early returns. An offset equal to the size passes the range check, but the object
        // test then finds nothing to read.
        Probe pr(stream, p);
        uint32_t raw;
        if (!pr.U32(0, raw)) return false;
        int64_t off = static_cast<int32_t>(raw);
        if (off < 0 || off > pr.Size()) return false;
        stream.SetPosition(p + 4);
        if (VLIsLayersStream(stream)) {
            stream.SetPosition(p + off);
            ok = VLIsObjectStream(stream);
        }
    }
    stream.SetPosition(p);
    return ok;
}
