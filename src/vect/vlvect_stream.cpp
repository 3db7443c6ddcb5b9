/*
 * Saves the objects of a TVLVObjectStore as a versioned binary block, loads such blocks back and
 * builds undo and redo on top of them. A block holds a header, the unit scale, the pictures and
 * one zlib-compressed section of records. Loading has two stages: VLVParseObjectBlock decodes and
 * checks everything into a TVLVParsedBlock without touching the store, then VLVApplyParsedBlock
 * moves the result in, so damaged data is refused before the store changes. WriteRecord and
 * RecordReader::Read must test the same version numbers in the same field order, because the
 * fields carry no tags.
 */
#include "vect/vlvect_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bitmap/vlbitmap.h"
#include "common/codepage.h"
#include "common/vl_limits.h"
#include "io/vlbmp.h"
#include "io/vlformats.h"
#include "io/vlpng.h"
#include "io/vlzlib.h"
#include "platform/forms/streams.h"

namespace {

// Limits that no real layer comes near; a block beyond them is damaged.
constexpr size_t kMaxSectionBytes = size_t(1) << 30;
constexpr int32_t kMaxPictures = 1 << 20;
// Read starts at depth 0 and refuses depth 17, which bounds its recursion whatever group sizes the
// data claims.
constexpr int kMaxGroupDepth = 16;
constexpr int32_t kMaxNameLength = 1 << 20;

// A counter rather than a flag, so that nested scopes work; it is per thread, so a load on one
// thread is not seen by others.
thread_local int g_loading = 0;

// Being a scope object, it lowers the counter again when an exception leaves the load as well.
struct LoadingScope {
    LoadingScope() { ++g_loading; }
    ~LoadingScope() { --g_loading; }
};

[[noreturn]] void Damaged(const std::string& what) {
    throw EVLException("Damaged object stream: " + what);
}

// Reads an int32 count or length and checks it against what is left, given
// the bytes each unit takes.
int32_t ReadCount(TStream& s, int64_t unitBytes, const char* what, int64_t limit = INT32_MAX) {
    const int32_t n = s.ReadI32();
    // Checked before any caller allocates, so a damaged count cannot ask for more memory than the
    // stream could fill. Dividing what is left, instead of multiplying n, avoids overflow: with 10
    // bytes left and 2-byte units, 5 passes and 6 is refused. A unitBytes of 0 would leave only
    // the limit as a check.
    if (n < 0 || n > limit || (unitBytes > 0 && int64_t(n) > s.Remaining() / unitBytes))
        Damaged(std::string("bad ") + what + " (" + std::to_string(n) + ")");
    return n;
}

// --- texts and fonts ----------------------------------------------------------

void WriteText(TStream& s, const std::optional<std::u16string>& text, uint8_t v) {
    // Absent and empty texts both become a length of 0, so the difference is lost in the stream.
    // Read decides per kind what 0 means: pictures and memos get no text, while texts, line labels
    // and extended objects get an empty one.
    if (!text || text->empty()) {
        s.WriteI32(0);
        return;
    }
    s.WriteI32(static_cast<int32_t>(text->size()));
    if (v < 85) {
        std::string a = WideToAnsi(*text);
        s.WriteBuffer(a.data(), static_cast<int64_t>(a.size()));
    } else {
        for (char16_t c : *text) s.WriteU16(c);
    }
}

// The length counts single bytes before version 85 and 16-bit units from it on, so ReadCount is
// given 1 or 2 bytes per unit. The result is UTF-16 in both cases.
std::u16string ReadText(TStream& s, uint8_t v) {
    const int32_t t = ReadCount(s, v < 85 ? 1 : 2, "text length");
    if (v < 85) {
        std::string a(static_cast<size_t>(t), '\0');
        s.ReadBuffer(a.data(), t);
        return AnsiToWide(a);
    }
    std::u16string w(static_cast<size_t>(t), u'\0');
    for (int32_t i = 0; i < t; ++i) w[static_cast<size_t>(i)] = s.ReadU16();
    return w;
}

// The font takes a fixed size per version: five int32 values and eight bytes make 28 bytes, then
// 32 face bytes give 60 before version 85, and 32 face units of 16 bits give 92 from it on.
// ReadFont relies on this, since no length is stored.
void WriteFont(TStream& s, const TVLVLogFont& f, uint8_t v) {
    s.WriteI32(f.Height);
    s.WriteI32(f.Width);
    s.WriteI32(f.Escapement);
    s.WriteI32(f.Orientation);
    s.WriteI32(f.Weight);
    for (uint8_t b : {f.Italic, f.Underline, f.StrikeOut, f.CharSet, f.OutPrecision,
                      f.ClipPrecision, f.Quality, f.PitchAndFamily})
        s.WriteU8(b);
    if (v < 85) {
        std::string face = WideToAnsi(f.Face());
        char buf[32] = {};
        // At most 31 bytes are copied into the zeroed buffer, so the stored face ends with a zero;
        // a longer name is cut.
        std::memcpy(buf, face.data(), std::min<size_t>(face.size(), 31));
        s.WriteBuffer(buf, 32);
    } else {
        for (int i = 0; i < 32; ++i) s.WriteU16(f.FaceName[i]);
    }
}

TVLVLogFont ReadFont(TStream& s, uint8_t v) {
    TVLVLogFont f;
    f.Height = s.ReadI32();
    f.Width = s.ReadI32();
    f.Escapement = s.ReadI32();
    f.Orientation = s.ReadI32();
    f.Weight = s.ReadI32();
    f.Italic = s.ReadU8();
    f.Underline = s.ReadU8();
    f.StrikeOut = s.ReadU8();
    f.CharSet = s.ReadU8();
    f.OutPrecision = s.ReadU8();
    f.ClipPrecision = s.ReadU8();
    f.Quality = s.ReadU8();
    f.PitchAndFamily = s.ReadU8();
    if (v < 85) {
        // One byte more than is read, so the string built from it ends even if all 32 stored bytes
        // are non-zero.
        char buf[33] = {};
        s.ReadBuffer(buf, 32);
        f.SetFace(AnsiToWide(std::string(buf)));
    } else {
        for (int i = 0; i < 32; ++i) f.FaceName[i] = s.ReadU16();
        // The last unit is forced to zero, so a damaged face name cannot run past the array when
        // it is used as a terminated string.
        f.FaceName[31] = 0;
    }
    return f;
}

void WriteOptionalFont(TStream& s, const std::optional<TVLVLogFont>& f, uint8_t v) {
    s.WriteBool(f.has_value());
    if (f) WriteFont(s, *f, v);
}

std::optional<TVLVLogFont> ReadOptionalFont(TStream& s, uint8_t v) {
    if (!s.ReadBool()) return std::nullopt;
    return ReadFont(s, v);
}

// The template's font with a given height and face, for objects whose
// versions did not store a font of their own.
TVLVLogFont FallbackFont(const TVLVObjectRecord& tmpl, int32_t height) {
    // Weight, character set and the other settings come from the template if it has a font,
    // otherwise from a default TVLVLogFont; height and face are replaced either way.
    TVLVLogFont f = tmpl.Font ? *tmpl.Font : TVLVLogFont{};
    f.Height = height;
    f.SetFace(u"Arial");
    return f;
}

// One format takes 280 bytes: 4 + 256 + 4 + 1 + 3 + 4 + 4 + 1 + 1 + 2. The padding is written too,
// and Read uses 280 to check the format count, so a change here must be made in ReadCharFormat and
// in that check.
void WriteCharFormat(TStream& s, const TVLCharFormat& c) {
    s.WriteI32(c.RefCount);
    s.WriteBuffer(c.FontName, 256);
    s.WriteI32(c.FontHeight);
    s.WriteU8(c.FontStyle);
    s.WriteBuffer(c.Padding1, 3);
    s.WriteI32(c.FontColor);
    s.WriteI32(c.BackColor);
    s.WriteU8(c.BackStyle);
    s.WriteU8(c.Alignment);
    s.WriteBuffer(c.Padding2, 2);
}

TVLCharFormat ReadCharFormat(TStream& s) {
    TVLCharFormat c;
    c.RefCount = s.ReadI32();
    s.ReadBuffer(c.FontName, 256);
    c.FontHeight = s.ReadI32();
    c.FontStyle = s.ReadU8();
    s.ReadBuffer(c.Padding1, 3);
    c.FontColor = s.ReadI32();
    c.BackColor = s.ReadI32();
    c.BackStyle = s.ReadU8();
    c.Alignment = s.ReadU8();
    s.ReadBuffer(c.Padding2, 2);
    return c;
}

// --- records ----------------------------------------------------------------

void WriteRecord(TStream& s, const TVLVObjectRecord& r, int32_t handle, uint8_t v) {
    if (v >= 60) s.WriteI32(handle);
    s.WriteI32(r.X1);
    s.WriteI32(r.Y1);
    s.WriteI32(r.X2);
    s.WriteI32(r.Y2);
    s.WriteU8(r.Kind);
    if (v >= 77) s.WriteBool(r.KeepAspectRatio);
    if (v >= 82) s.WriteU8(r.BlendOperation);
    if (v >= 83) s.WriteI32(r.Layer);
    if (v >= 86) s.WriteI32(r.Group);
    if (v >= 61) {
        s.WriteBool(r.SoftShadow.Enabled);
        s.WriteF64(r.SoftShadow.Radius);
        s.WriteI32(r.SoftShadow.OffsetX);
        s.WriteI32(r.SoftShadow.OffsetY);
    }
    if (v >= 79) {
        s.WriteI32(r.SoftShadow.Intensity);
        s.WriteBuffer(r.SoftShadow.ShadowColor, 3);
    }
    s.WriteI32(static_cast<int32_t>(r.Name.size()));
    s.WriteBuffer(r.Name.data(), static_cast<int64_t>(r.Name.size()));
    s.WriteBuffer(r.Reserved, 4);
    s.WriteI32(r.PenColor);
    s.WriteU8(r.PenStyle);
    s.WriteI32(r.PenWidth);
    s.WriteI32(r.BrushColor);
    s.WriteU8(r.BrushStyle);
    s.WriteU8(static_cast<uint8_t>(r.Style.Bits()));
    if (v >= 61) s.WriteI32(r.Transparency);
    if (v >= 64) s.WriteBool(r.Highlight);
    if (v >= 81) s.WriteU8(r.FontQuality);
    if (v >= 73) {
        // The length is taken from the owned bytes, not from UserDataLength, so the write below
        // cannot run past the buffer.
        const int32_t m = r.UserDataLength > 0 ? static_cast<int32_t>(r.OwnedUserData.size()) : 0;
        s.WriteI32(m);
        if (m > 0) s.WriteBuffer(r.OwnedUserData.data(), m);
    }
    const TVLVObjectKind k = r.Kind;
    if (k == vlkLineLabel) {
        s.WriteI32(r.LabelBrushColor);
        s.WriteU8(r.LabelBrushStyle);
        s.WriteU8(r.LabelPosition);
        if (v >= 80) s.WriteU8(r.LabelShape);
    }
    if (k == vlkLine || k == vlkLineLabel) {
        s.WriteU8(r.LineStartShape);
        s.WriteU8(r.LineEndShape);
        s.WriteI32(r.ShapeWidth);
        s.WriteI32(r.ShapeHeight);
    }
    if (k == vlkArc) {
        s.WriteF64(r.ArcStartAngle);
        s.WriteF64(r.ArcEndAngle);
    }
    if (k == vlkBitmap) {
        s.WriteI32(r.BitmapIndex);
        if (v >= 66) s.WriteBool(r.BitmapBorder);
        if (v >= 70) WriteText(s, r.Text, v);
    }
    // Extended objects carry the same text, font and curve fields as texts; their extension comes
    // at the very end of the record.
    if (k == vlkText || k == vlkLineLabel || k == vlkExtended) {
        if (v >= 52) s.WriteU8(r.TextAlign);
        if (v >= 57) s.WriteBool(r.TextAutoSize);
        WriteText(s, r.Text, v);
        WriteOptionalFont(s, r.Font, v);
        if (v >= 63) {
            s.WriteI32(r.CurvePointCount());
            // CurveCharAngle is stored only along with curve points, so a count of 0 ends this
            // part, and the reader skips the angle in the same way.
            if (r.CurvePointCount() > 0) {
                for (const TDPoint& p : r.CurvePoints) {
                    s.WriteF64(p.X);
                    s.WriteF64(p.Y);
                }
                s.WriteI32(r.CurveCharAngle);
            }
        }
        if (v >= 84) s.WriteBool(r.TextMirror180);
    }
    if (k == vlkMemo) {
        WriteText(s, r.Text, v);
        WriteOptionalFont(s, r.Font, v);
        const int32_t t = r.Text ? static_cast<int32_t>(r.Text->size()) : 0;
        // The indexes are of use only if there is one for each character: for a text of 5
        // characters with 4 indexes, hasIndex is false and the indexes are left out.
        const bool hasIndex = !r.MemoCharFormatIndex.empty() &&
                              static_cast<int32_t>(r.MemoCharFormatIndex.size()) == t;
        if (v >= 67) s.WriteBool(hasIndex);
        // Layouts before 67 have no flag, and their reader expects an index for every character,
        // so zeros are written when there are none.
        if (hasIndex || v < 67) {
            for (int32_t i = 0; i < t; ++i)
                s.WriteI32(hasIndex ? r.MemoCharFormatIndex[static_cast<size_t>(i)] : 0);
        }
        int32_t f = static_cast<int32_t>(r.MemoCharFormats.size());
        // Those zero indexes need a format 0 to point at, or Read would refuse them. For "abc" at
        // version 60 without indexes or formats, three zeros go out, f becomes -1, and the branch
        // below writes a count of 1 and one default format.
        if (!hasIndex && v < 67 && t > 0 && f == 0) f = -1; // an old writer always had a format
        if (f < 0) {
            s.WriteI32(1);
            WriteCharFormat(s, TVLCharFormat{});
        } else {
            s.WriteI32(f);
            for (const TVLCharFormat& c : r.MemoCharFormats) WriteCharFormat(s, c);
        }
        s.WriteBool(r.MemoSingleFont);
        s.WriteBool(r.TextAutoSize);
        s.WriteI32(r.MemoLineSpacing);
        s.WriteI32(r.MemoBorderColor);
        s.WriteU8(r.MemoBorderStyle);
        s.WriteU8(r.TextAlign);
        s.WriteI32(r.MemoLineHeight);
        if (v >= 73) {
            s.WriteBool(r.MemoHasBackground);
            if (r.MemoHasBackground) {
                s.WriteI32(r.BitmapIndex);
                s.WriteBool(r.BitmapBorder);
            }
        }
        if (v >= 72) {
            s.WriteF64(r.MemoMarginLeft);
            s.WriteF64(r.MemoMarginTop);
            s.WriteF64(r.MemoMarginRight);
            s.WriteF64(r.MemoMarginBottom);
        }
        if (v >= 76) s.WriteU8(r.MemoBackgroundStyle);
    }
    // Stored for every kind, between the memo part and the ruler part; Read takes it at the same
    // point.
    if (v >= 74) s.WriteBool(r.TextEditable);
    if (k == vlkRuler) {
        if (v >= 53) {
            s.WriteU8(r.RulerUnit);
            s.WriteU8(r.RulerType);
        }
        if (v >= 65) WriteOptionalFont(s, r.Font, v);
    }
    if (k == vlkPolyline && v >= 56) {
        s.WriteI32(r.PolylinePointCount());
        for (const TPoint& p : r.PolylinePoints) {
            s.WriteI32(p.X);
            s.WriteI32(p.Y);
        }
        s.WriteI32(r.PolylineBounds.Left);
        s.WriteI32(r.PolylineBounds.Top);
        s.WriteI32(r.PolylineBounds.Right);
        s.WriteI32(r.PolylineBounds.Bottom);
        if (v >= 59) s.WriteBool(r.PolylineClosed);
    }
    if (k == vlkAngle) {
        if (v >= 58)
            for (const TPoint& p : r.AnglePoints) {
                s.WriteI32(p.X);
                s.WriteI32(p.Y);
            }
        if (v >= 75) WriteOptionalFont(s, r.Font, v);
    }
    if (k == vlkExtended && v >= 78) {
        std::string name;
        if (r.Extension) {
            name = r.Extension->ClassName();
            if (!VLVCreateExtension(name)) name.clear(); // only registered classes can be read back
        }
        s.WriteBool(r.Extension != nullptr);
        if (r.Extension) {
            s.WriteI32(static_cast<int32_t>(name.size()));
            // No byte length is stored for the extension's own data. A reader that does not know
            // the class can therefore skip it only when nothing follows in the section.
            s.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
            r.Extension->SaveToStream(s);
        }
    }
}

// A record with every field 0 or absent (no picture), the base of reading.
std::unique_ptr<TVLVObjectRecord> BlankRecord() {
    auto r = std::make_unique<TVLVObjectRecord>();
    // Fields that a version does not store keep the values set here, unless Read chooses another
    // default, as it does with a Transparency of 255 before version 61.
    r->X2 = r->Y2 = 0;
    r->Transparency = 0;
    r->ShapeWidth = r->ShapeHeight = 0;
    r->LabelBrushColor = 0;
    r->LabelPosition = r->LabelShape = 0;
    r->PenColor = 0;
    r->PenWidth = 0;
    r->BrushColor = 0;
    r->BrushStyle = 0;
    r->ArcEndAngle = 0;
    r->MemoSingleFont = false;
    r->CurveCharAngle = 0;
    r->TextEditable = false;
    r->MemoBorderColor = 0;
    r->Style = TVLVObjectStyle{};
    r->RulerType = 0;
    for (TPoint& p : r->AnglePoints) p = TPoint{0, 0};
    r->SoftShadow = TVLVSoftShadow{};
    r->SoftShadow.Radius = 0;
    r->SoftShadow.Intensity = 0;
    return r;
}

// Decodes the records of one unpacked section and appends them to out. It is filled by position in
// VLVParseObjectBlock, so the order of its members matters. The references must outlive it;
// pictureCount is the number of picture slots in the block, empty ones included.
struct RecordReader {
    TStream& s;
    uint8_t v;
    const TVLVObjectRecord& tmpl;
    int32_t pictureCount;
    std::vector<std::unique_ptr<TVLVObjectRecord>>& out;

    // Values beyond what drawing can hold refuse the block (see
    // common/vl_limits.h); no writer of the pack produces them.
    static void InRange(bool ok, const char* what) {
        if (!ok) Damaged(std::string(what) + " out of range");
    }
    static void CheckFont(const std::optional<TVLVLogFont>& f) {
        if (!f) return;
        InRange(VLFontHeightInRange(f->Height), "font height");
        // A negative width within the limit is accepted as well.
        InRange(f->Width >= -VLMaxFontHeight && f->Width <= VLMaxFontHeight, "font width");
    }
    static void CheckPoint(const TPoint& p, const char* what) {
        InRange(VLCoordinateInRange(int64_t(p.X)) && VLCoordinateInRange(int64_t(p.Y)), what);
    }

    void CheckPicture(int32_t index) const {
        // -1 stands for no picture. With 3 slots, -1 to 2 pass and 3 is refused. An index of an
        // empty slot passes too, as only the range is tested.
        if (index < -1 || index >= pictureCount)
            Damaged("bad picture index " + std::to_string(index));
    }

    // Reads one record and appends it, or, for a group, appends its members instead of the group.
    // Values are checked as soon as they are read, and any failure throws, so a half-read record
    // never reaches out. lastAtTop says that nothing follows this record in the section, which
    // matters for extensions of unknown classes.
    void Read(int depth, bool lastAtTop) {
        if (depth > kMaxGroupDepth) Damaged("groups nested too deeply");
        auto r = BlankRecord();
        // The value still has to be read, to keep the position right for the coordinates.
        // AddObjectCopy returns the handles that are used after loading.
        if (v >= 60) s.ReadI32(); // the saved handle is not used
        r->X1 = s.ReadI32();
        r->Y1 = s.ReadI32();
        r->X2 = s.ReadI32();
        r->Y2 = s.ReadI32();
        for (int32_t c : {r->X1, r->Y1, r->X2, r->Y2})
            InRange(VLCoordinateInRange(int64_t(c)), "object coordinate");
        const uint8_t kind = s.ReadU8();
        // Checked before the cast, so that the tests on the kind below meet only values up to
        // vlkExtended.
        if (kind > vlkExtended) Damaged("bad object kind " + std::to_string(kind));
        r->Kind = static_cast<TVLVObjectKind>(kind);
        const TVLVObjectKind k = r->Kind;
        if (v >= 77) r->KeepAspectRatio = s.ReadBool();
        if (v >= 82) r->BlendOperation = s.ReadU8();
        if (v >= 83) r->Layer = s.ReadI32();
        if (v >= 86) r->Group = s.ReadI32();
        if (v >= 61) {
            r->SoftShadow.Enabled = s.ReadBool();
            r->SoftShadow.Radius = s.ReadF64();
            r->SoftShadow.OffsetX = s.ReadI32();
            r->SoftShadow.OffsetY = s.ReadI32();
        } else {
            // Blocks before version 61 hold no shadow settings; the shadow is off, with radius 3
            // and offset 2 for the case that it is switched on later.
            r->SoftShadow.Enabled = false;
            r->SoftShadow.Radius = 3.0;
            r->SoftShadow.OffsetX = r->SoftShadow.OffsetY = 2;
        }
        if (v >= 79) {
            r->SoftShadow.Intensity = s.ReadI32();
            s.ReadBuffer(r->SoftShadow.ShadowColor, 3);
        } else {
            r->SoftShadow.Intensity = 100;
        }
        // The test for a finite value turns away NaN and infinity, which eight damaged bytes can
        // form as well as any number.
        InRange(std::isfinite(r->SoftShadow.Radius) && r->SoftShadow.Radius >= 0 &&
                    r->SoftShadow.Radius <= VLMaxShadowRadius,
                "shadow radius");
        // Widened to 64 bits before std::abs, because the absolute value of the lowest int32 does
        // not fit in an int32.
        InRange(std::abs(int64_t(r->SoftShadow.OffsetX)) <= VLMaxShadowOffset &&
                    std::abs(int64_t(r->SoftShadow.OffsetY)) <= VLMaxShadowOffset,
                "shadow offset");
        // The intensity is a percentage; stray values are brought into it.
        r->SoftShadow.Intensity = std::clamp(r->SoftShadow.Intensity, 0, 100);
        const int32_t nameLen = ReadCount(s, 1, "name length", kMaxNameLength);
        r->Name.assign(static_cast<size_t>(nameLen), '\0');
        s.ReadBuffer(r->Name.data(), nameLen);
        s.ReadBuffer(r->Reserved, 4);
        r->PenColor = s.ReadI32();
        r->PenStyle = s.ReadU8();
        r->PenWidth = s.ReadI32();
        InRange(r->PenWidth >= -VLMaxPenWidth && r->PenWidth <= VLMaxPenWidth, "pen width");
        r->BrushColor = s.ReadI32();
        r->BrushStyle = s.ReadU8();
        r->Style = TVLVObjectStyle::FromBits(s.ReadU8());
        r->Transparency = v >= 61 ? s.ReadI32() : 255;
        if (v >= 64) r->Highlight = s.ReadBool();
        if (v >= 81) r->FontQuality = static_cast<TVLFontQuality>(s.ReadU8());
        if (v >= 73) {
            const int32_t m = ReadCount(s, 1, "user data length");
            if (m > 0) {
                r->OwnedUserData.resize(static_cast<size_t>(m));
                s.ReadBuffer(r->OwnedUserData.data(), m);
                r->UserDataLength = m;
                // Set only after the resize, since UserData points into the vector's own buffer
                // and a later resize could leave it dangling.
                r->UserData = r->OwnedUserData.data();
            }
        }
        if (k == vlkNone) {
            // A group of old versions: its members follow as records of their own.
            const int32_t count = ReadCount(s, 16, "group size");
            // The group's own record is thrown away, but this flag lies between the count and the
            // first member, so it must be read to reach the members.
            r->TextEditable = v >= 74 ? s.ReadBool() : true;
            // Members may be groups themselves, and all of them end up in one flat list in stream
            // order. They are never passed as last, so an unregistered extension class inside a
            // group makes the block fail.
            for (int32_t i = 0; i < count; ++i) Read(depth + 1, false);
            return;
        }
        if (k == vlkLineLabel) {
            r->LabelBrushColor = s.ReadI32();
            r->LabelBrushStyle = s.ReadU8();
            r->LabelPosition = s.ReadU8();
            if (v >= 80) r->LabelShape = s.ReadU8();
        }
        if (k == vlkLine || k == vlkLineLabel) {
            r->LineStartShape = s.ReadU8();
            r->LineEndShape = s.ReadU8();
            r->ShapeWidth = s.ReadI32();
            r->ShapeHeight = s.ReadI32();
            // The absolute value is tested, so negative sizes within the limit are kept.
            InRange(std::abs(int64_t(r->ShapeWidth)) <= VLMaxPenWidth &&
                        std::abs(int64_t(r->ShapeHeight)) <= VLMaxPenWidth,
                    "line end size");
        }
        if (k == vlkArc) {
            r->ArcStartAngle = s.ReadF64();
            r->ArcEndAngle = s.ReadF64();
            InRange(std::isfinite(r->ArcStartAngle) && std::isfinite(r->ArcEndAngle) &&
                        std::fabs(r->ArcStartAngle) <= 1e6 && std::fabs(r->ArcEndAngle) <= 1e6,
                    "arc angle");
        }
        if (k == vlkBitmap) {
            r->BitmapIndex = s.ReadI32();
            CheckPicture(r->BitmapIndex);
            if (v >= 66) r->BitmapBorder = s.ReadBool();
            if (v >= 70) {
                std::u16string t = ReadText(s, v);
                if (!t.empty()) r->Text = std::move(t);
            }
        }
        if (k == vlkText || k == vlkLineLabel || k == vlkExtended) {
            if (v >= 52) r->TextAlign = s.ReadU8();
            if (v >= 57) r->TextAutoSize = s.ReadBool();
            // Assigned even when empty, unlike the caption of a picture above.
            r->Text = ReadText(s, v);
            r->Font = ReadOptionalFont(s, v);
            CheckFont(r->Font);
            if (v >= 63) {
                const int32_t n = ReadCount(s, 16, "curve point count");
                if (n > 0) {
                    r->CurvePoints.resize(static_cast<size_t>(n));
                    for (TDPoint& p : r->CurvePoints) {
                        p.X = s.ReadF64();
                        p.Y = s.ReadF64();
                        InRange(VLCoordinateInRange(p.X) && VLCoordinateInRange(p.Y),
                                "curve point");
                    }
                    r->CurveCharAngle = s.ReadI32();
                }
            }
            if (v >= 84) r->TextMirror180 = s.ReadBool();
        }
        if (k == vlkMemo) {
            std::u16string t = ReadText(s, v);
            // Taken before the text is moved away, because the index checks further down still
            // need the length.
            const int32_t len = static_cast<int32_t>(t.size());
            if (len > 0) r->Text = std::move(t);
            r->Font = ReadOptionalFont(s, v);
            CheckFont(r->Font);
            // Before version 67 there is no flag and the indexes are always present, which matches
            // what WriteRecord produces for those versions.
            const bool hasIndex = v >= 67 ? s.ReadBool() : true;
            std::vector<int32_t> index;
            if (hasIndex) {
                // Each index takes 4 bytes, so the length is tested against a quarter of what is
                // left before the vector is sized.
                if (int64_t(len) > s.Remaining() / 4) Damaged("memo format indexes missing");
                index.resize(static_cast<size_t>(len));
                for (int32_t& i : index) i = s.ReadI32();
            }
            const int32_t f = ReadCount(s, 280, "memo format count");
            r->MemoCharFormats.resize(static_cast<size_t>(f));
            for (TVLCharFormat& c : r->MemoCharFormats) {
                c = ReadCharFormat(s);
                InRange(VLFontHeightInRange(c.FontHeight), "character height");
            }
            // The indexes come before the format count in the stream, so they can be checked only
            // now. With 2 formats, indexes 0 and 1 pass and 2 is refused; with no formats, any
            // index at all is refused.
            for (int32_t i : index)
                if (i < 0 || i >= f) Damaged("bad memo format index " + std::to_string(i));
            if (hasIndex && len > 0) r->MemoCharFormatIndex = std::move(index);
            r->MemoSingleFont = s.ReadBool();
            r->TextAutoSize = s.ReadBool();
            r->MemoLineSpacing = s.ReadI32();
            r->MemoBorderColor = s.ReadI32();
            r->MemoBorderStyle = s.ReadU8();
            r->TextAlign = s.ReadU8();
            r->MemoLineHeight = s.ReadI32();
            InRange(std::abs(int64_t(r->MemoLineSpacing)) <= VLMaxCoordinate &&
                        std::abs(int64_t(r->MemoLineHeight)) <= VLMaxCoordinate,
                    "memo line spacing");
            if (v >= 73) {
                r->MemoHasBackground = s.ReadBool();
                if (r->MemoHasBackground) {
                    // A memo's background uses the same BitmapIndex as a picture object, so it
                    // passes the same range check and is shifted in the same way when the block is
                    // applied.
                    r->BitmapIndex = s.ReadI32();
                    CheckPicture(r->BitmapIndex);
                    r->BitmapBorder = s.ReadBool();
                }
            }
            if (v >= 72) {
                r->MemoMarginLeft = s.ReadF64();
                r->MemoMarginTop = s.ReadF64();
                r->MemoMarginRight = s.ReadF64();
                r->MemoMarginBottom = s.ReadF64();
                for (double m : {r->MemoMarginLeft, r->MemoMarginTop, r->MemoMarginRight,
                                 r->MemoMarginBottom})
                    InRange(VLCoordinateInRange(m), "memo margin");
            }
            if (v >= 76) r->MemoBackgroundStyle = s.ReadU8();
        }
        r->TextEditable = v >= 74 ? s.ReadBool() : true;
        if (k == vlkRuler) {
            if (v >= 53) {
                const uint8_t unit = s.ReadU8();
                // A unit beyond the last known one falls back to pixels instead of failing the
                // block.
                r->RulerUnit = unit <= vluMILES ? static_cast<TVLUnits>(unit) : vluPIXELS;
                r->RulerType = s.ReadU8();
            }
            // Rulers before version 65 stored no font and take the template's with height 12. From
            // 65 on a font can still be absent, and then it stays absent.
            r->Font = v >= 65 ? ReadOptionalFont(s, v)
                              : std::optional<TVLVLogFont>(FallbackFont(tmpl, 12));
            CheckFont(r->Font);
        }
        if (k == vlkPolyline && v >= 56) {
            const int32_t p = ReadCount(s, 8, "polyline point count");
            r->PolylinePoints.resize(static_cast<size_t>(p));
            for (TPoint& q : r->PolylinePoints) {
                q.X = s.ReadI32();
                q.Y = s.ReadI32();
                CheckPoint(q, "polyline point");
            }
            // The capacity is set to the number of points read, so the two agree.
            r->PolylineCapacity = p;
            r->PolylineBounds.Left = s.ReadI32();
            r->PolylineBounds.Top = s.ReadI32();
            r->PolylineBounds.Right = s.ReadI32();
            r->PolylineBounds.Bottom = s.ReadI32();
            CheckPoint({r->PolylineBounds.Left, r->PolylineBounds.Top}, "polyline bounds");
            CheckPoint({r->PolylineBounds.Right, r->PolylineBounds.Bottom}, "polyline bounds");
            if (v >= 59) r->PolylineClosed = s.ReadBool();
        }
        if (k == vlkAngle) {
            // Before version 58 nothing is read here, and the points stay at the zeros from
            // BlankRecord.
            if (v >= 58)
                for (TPoint& q : r->AnglePoints) {
                    q.X = s.ReadI32();
                    q.Y = s.ReadI32();
                    CheckPoint(q, "angle point");
                }
            r->Font = v >= 75 ? ReadOptionalFont(s, v)
                              : std::optional<TVLVLogFont>(FallbackFont(tmpl, 10));
            CheckFont(r->Font);
        }
        if (k == vlkExtended && v >= 78 && s.ReadBool()) {
            const int32_t n = ReadCount(s, 1, "extension class name length", 4096);
            std::string name(static_cast<size_t>(n), '\0');
            s.ReadBuffer(name.data(), n);
            if (auto ext = VLVCreateExtension(name)) {
                r->Extension = std::move(ext);
                // The extension reads its own data and has to stop exactly where its SaveToStream
                // ended; otherwise the next record starts at the wrong place.
                r->Extension->LoadFromStream(s);
            } else if (lastAtTop) {
                // The last record's extension data runs to the end of the
                // section, so its length is known and it can be skipped.
                s.Seek(0, soEnd);
            } else {
                throw EVLException("Cannot read the extension object of class \"" + name +
                                   "\": the class is not registered");
            }
        }
        out.push_back(std::move(r));
    }
};

// --- pictures ---------------------------------------------------------------

std::vector<uint8_t> ReadPngBytes(TStream& s) {
    std::vector<uint8_t> png(8);
    s.ReadBuffer(png.data(), 8);
    if (!VLIsPNG(png.data(), png.size())) Damaged("a picture is not a PNG image");
    for (;;) {
        uint8_t head[8];
        s.ReadBuffer(head, 8);
        const uint32_t len = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) |
                             (uint32_t(head[2]) << 8) | head[3];
        // The 4 added bytes are the CRC. A length of 256 needs 260 more bytes after the head, and
        // the image then grows by 268. The upper limit is the largest chunk length PNG allows.
        if (len > 0x7FFFFFFFu || int64_t(len) + 4 > s.Remaining())
            Damaged("a picture is truncated");
        const size_t at = png.size();
        png.resize(at + 8 + len + 4);
        std::memcpy(png.data() + at, head, 8);
        s.ReadBuffer(png.data() + at + 8, int64_t(len) + 4);
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    }
    return png;
}

// The picture format follows the version: BMP before 51, PNG from 51 on, and for 55 to 60 a
// compressed alpha block behind the PNG. That block must be read whenever the version calls for
// it, or the next reference count would be taken from its bytes.
std::unique_ptr<TVLBitmap> ReadPicture(TStream& s, uint8_t v) {
    auto pic = std::make_unique<TVLBitmap>();
    pic->SetLocation(vlMemory);
    std::string error;
    if (v >= 51) {
        std::vector<uint8_t> png = ReadPngBytes(s);
        if (!VLReadPNG(png.data(), png.size(), *pic, &error))
            Damaged("a picture cannot be decoded: " + error);
    } else {
        uint8_t head[14];
        s.ReadBuffer(head, 14);
        const uint32_t size = VLBMPFileSize(head);
        // 54 bytes are the 14-byte file header and a 40-byte info header. The lower bound also
        // keeps the subtraction of 14 below from going negative.
        if (size < 54 || int64_t(size) - 14 > s.Remaining()) Damaged("a BMP picture is truncated");
        std::vector<uint8_t> bmp(size);
        std::memcpy(bmp.data(), head, 14);
        s.ReadBuffer(bmp.data() + 14, int64_t(size) - 14);
        if (!VLReadBMP(bmp.data(), bmp.size(), *pic, &error))
            Damaged("a picture cannot be decoded: " + error);
    }
    if (v >= 55 && v <= 60) {
        const int32_t n = ReadCount(s, 1, "alpha length");
        std::vector<uint8_t> z(static_cast<size_t>(n));
        s.ReadBuffer(z.data(), n);
        TVLBitmap* a = pic->AlphaChannel();
        const size_t rowLen = static_cast<size_t>(a->RowLen());
        const size_t need = rowLen * static_cast<size_t>(a->Height());
        std::vector<uint8_t> rows = VLZlibDecompress(z.data(), z.size(), need);
        // Only an exact match is accepted, since the loop below copies Height rows of RowLen bytes
        // without further tests.
        if (rows.size() != need) Damaged("the alpha rows of a picture are incomplete");
        for (int y = 0; y < a->Height(); ++y)
            std::memcpy(a->ScanLine(a->Height() - 1 - y),
                        rows.data() + rowLen * static_cast<size_t>(y), rowLen);
        a->SyncFull();
    }
    return pic;
}

void WritePicture(TStream& s, TVLBitmap& pic, uint8_t v) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (v >= 51) {
        TVLBitmap* toWrite = &pic;
        TVLBitmap opaque;
        // The alpha is removed from a copy, so the picture in the store keeps its own. Versions 51
        // to 54 take this branch too but have no alpha block, so transparency is not stored for
        // them.
        if (v <= 60 && pic.HasAlphaChannel()) {
            // These versions keep the alpha apart, after the picture.
            opaque.Assign(&pic);
            opaque.RemoveAlphaChannel(false);
            toWrite = &opaque;
        }
        if (!VLWritePNG(*toWrite, bytes, &error))
            throw EVLException("Cannot write a picture: " + error);
    } else if (!VLWriteBMP(pic, bytes, &error)) {
        throw EVLException("Cannot write a picture: " + error);
    }
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The block is written for every picture of these versions, as ReadPicture always expects it.
    // A picture without alpha gets rows filled with 255.
    if (v >= 55 && v <= 60) {
        TVLBitmap alpha;
        if (pic.HasAlphaChannel()) {
            alpha.Assign(pic.AlphaChannel());
        } else {
            alpha.SetLocation(vlMemory);
            alpha.Allocate(pic.Width(), pic.Height(), vl8g);
            alpha.Fill(255);
        }
        const size_t rowLen = static_cast<size_t>(alpha.RowLen());
        std::vector<uint8_t> rows;
        for (int y = alpha.Height() - 1; y >= 0; --y) {
            const uint8_t* row = alpha.ScanLine(y);
            rows.insert(rows.end(), row, row + rowLen);
        }
        std::vector<uint8_t> z;
        VLZlibCompress(rows.data(), rows.size(), z);
        s.WriteI32(static_cast<int32_t>(z.size()));
        s.WriteBuffer(z.data(), static_cast<int64_t>(z.size()));
    }
}

// Drops pool entries without a picture and renumbers every reference.
void CompactPool(TVLVObjectStore& store) {
    std::vector<TVLVBitmap>& pool = store.BitmapPoolMutable();
    // Maps old pool indexes to new ones, with -1 for dropped entries. A pool of A, empty, B gives
    // 0, -1, 1, so a record that used index 2 now uses 1.
    std::vector<int32_t> map(pool.size(), -1);
    std::vector<TVLVBitmap> kept;
    for (size_t i = 0; i < pool.size(); ++i)
        if (pool[i].Bitmap) {
            map[i] = static_cast<int32_t>(kept.size());
            kept.push_back(std::move(pool[i]));
        }
    // An index that lies outside the pool becomes -1, the same as one whose entry had no picture.
    auto remap = [&](TVLVObjectRecord& r) {
        if (r.BitmapIndex >= 0)
            r.BitmapIndex = static_cast<size_t>(r.BitmapIndex) < map.size()
                                ? map[static_cast<size_t>(r.BitmapIndex)]
                                : -1;
    };
    remap(store.TemplateObject());
    // The whole heap is walked, not just the object list, so that no record keeps an old number;
    // empty heap slots are passed over.
    for (const auto& r : store.Heap())
        if (r) remap(*r);
    pool = std::move(kept);
}

} // namespace

// ---------------------------------------------------------------------------

TVLVParsedBlock::TVLVParsedBlock() = default;
TVLVParsedBlock::~TVLVParsedBlock() = default;
TVLVParsedBlock::TVLVParsedBlock(TVLVParsedBlock&&) noexcept = default;
TVLVParsedBlock& TVLVParsedBlock::operator=(TVLVParsedBlock&&) noexcept = default;

// True on the calling thread only while VLVApplyParsedBlock runs; decoding a block does not count
// as loading.
bool VLVObjectBlockLoading() {
    return g_loading > 0;
}

bool VLVIsObjectStream(TStream& stream) {
    return VLIsObjectStream(stream);
}

void VLVSaveObjectsToStream(TVLVObjectStore& store, TStream& stream, int32_t which,
                            uint8_t version) {
    const uint8_t v = std::clamp(version, VLV_STREAM_OLDEST_VERSION, VLV_STREAM_VERSION);
    // Saving therefore changes the store: pool entries may move, and pool indexes held by a caller
    // from before the call may no longer fit.
    CompactPool(store);
    const int64_t start = stream.Position();
    stream.WriteBuffer("VLV", 3);
    stream.WriteU8(v);
    // Placeholder for the block length, which is known only at the end.
    stream.WriteI32(0);
    // Version 49 stores the scale as an integer, so a fraction is lost: 2.5 is saved as 2. The
    // reader makes the same distinction.
    if (v == 49)
        stream.WriteI32(static_cast<int32_t>(store.UnitScale()));
    else
        stream.WriteF64(store.UnitScale());
    const std::vector<TVLVBitmap>& pool = store.BitmapPool();
    stream.WriteI32(static_cast<int32_t>(pool.size()));
    const int32_t templatePicture = store.TemplateObject().BitmapIndex;
    for (size_t i = 0; i < pool.size(); ++i) {
        // The template's own use does not count. A picture with 3 references, one of them the
        // template's, is stored with 2; one that only the template uses gets 0 and no image data.
        // Its slot is still written, so the indexes in the records stay right.
        int32_t c = pool[i].RefCount - (templatePicture == static_cast<int32_t>(i) ? 1 : 0);
        if (!pool[i].Bitmap) c = 0;
        stream.WriteI32(c);
        if (c > 0) WritePicture(stream, *pool[i].Bitmap, v);
    }
    std::vector<int32_t> handles;
    // Any value of which other than VLV_SELECTED_OBJECTS saves all objects. The order of the list
    // is kept. The pictures above are not filtered by the selection; when loading, those that no
    // object uses are emptied again.
    for (int32_t h : store.ObjectList())
        if (which != VLV_SELECTED_OBJECTS || store.IsObjSelected(h)) handles.push_back(h);
    TMemoryStream section;
    section.WriteI32(static_cast<int32_t>(handles.size()));
    for (int32_t h : handles) WriteRecord(section, *store.Heap()[static_cast<size_t>(h)], h, v);
    VLZlibCompressTo(stream, section.Data().data(), section.Data().size());
    const int64_t end = stream.Position();
    // Goes back to fill in the length behind the 3 letters and the version byte, so the stream
    // must allow seeking. The length includes the header: a block from 100 to 350 gets 250 at
    // position 104. The position is then put back to the end for whatever the caller writes next.
    stream.SetPosition(start + 4);
    stream.WriteI32(static_cast<int32_t>(end - start));
    stream.SetPosition(end);
}

// Returns false if no object stream starts here, and throws if one does but is damaged. In the
// second case the stream goes back to where it was and out stays unchanged, because everything is
// gathered in a local block first.
bool VLVParseObjectBlock(TStream& stream, const TVLVObjectRecord& templateRecord,
                         TVLVParsedBlock& out) {
    if (!VLIsObjectStream(stream)) return false;
    const int64_t start = stream.Position();
    TVLVParsedBlock block;
    try {
        uint8_t head[4];
        stream.ReadBuffer(head, 4);
        block.Version = head[3];
        const uint8_t v = block.Version;
        stream.ReadI32(); // block length, not needed to read the block
        block.UnitScale = v == 49 ? double(stream.ReadI32()) : stream.ReadF64();
        if (!std::isfinite(block.UnitScale)) Damaged("unit scale out of range");
        const int32_t c = ReadCount(stream, 4, "picture count", kMaxPictures);
        block.Pictures.resize(static_cast<size_t>(c));
        for (int32_t i = 0; i < c; ++i) {
            const int32_t refs = stream.ReadI32();
            // A count of 0 or less means that no image data follows. The slot stays empty but
            // keeps its number, so the picture indexes of the records still match.
            if (refs > 0) block.Pictures[static_cast<size_t>(i)] = ReadPicture(stream, v);
        }
        std::vector<uint8_t> bytes = VLZlibDecompressFrom(stream, kMaxSectionBytes);
        TMemoryStream section(std::move(bytes));
        // 16 bytes are the four coordinates that every record holds, a low estimate that still
        // ties the count to the data at hand.
        const int32_t n = ReadCount(section, 16, "object count");
        RecordReader reader{section, v, templateRecord, c, block.Records};
        for (int32_t i = 0; i < n; ++i) reader.Read(0, i == n - 1);
    } catch (const EStreamError&) {
        stream.SetPosition(start);
        throw EVLException("Damaged object stream: it ends early");
    } catch (...) {
        stream.SetPosition(start);
        throw;
    }
    out = std::move(block);
    return true;
}

// Moves a parsed block into the store and leaves the block without records and pictures, so it can
// be applied only once. The order matters: set the template's picture aside, clear the store if
// not merging, append the pictures, add the records that refer to them, then drop unused pictures
// and bring back the template's.
void VLVApplyParsedBlock(TVLVObjectStore& store, TVLVParsedBlock& block, bool merge) {
    LoadingScope loading;
    const bool share = store.ShareBitmaps();
    store.SetShareBitmaps(true);
    // The template's picture stands aside while the pool changes, and comes
    // back through the pool rules (it may share an equal loaded picture).
    std::unique_ptr<TVLBitmap> templatePicture;
    TVLVObjectRecord& tmpl = store.TemplateObject();
    if (TVLBitmap* p = store.PoolBitmap(tmpl.BitmapIndex)) {
        templatePicture = std::make_unique<TVLBitmap>();
        templatePicture->Assign(p);
        if (p->HasAlphaChannel()) templatePicture->AlphaChannel()->Assign(p->AlphaChannel());
        store.ReleasePoolEntry(tmpl.BitmapIndex);
        tmpl.BitmapIndex = -1;
    }
    if (!merge) store.RemoveAllObjects();
    // The block's scale replaces the store's when merging as well.
    store.SetUnitScale(block.UnitScale);
    std::vector<TVLVBitmap>& pool = store.BitmapPoolMutable();
    // Taken after the removal above, so it is the number of entries that really remain in front of
    // the new ones.
    const int32_t base = static_cast<int32_t>(pool.size());
    for (auto& pic : block.Pictures) {
        TVLVBitmap entry;
        entry.Bitmap = std::move(pic);
        // Starts at 0 instead of the stored count: what counts is the use by objects added below,
        // and entries still at 0 afterwards lose their picture.
        entry.RefCount = 0;
        store.BitmapPoolMutable().push_back(std::move(entry));
    }
    for (auto& rec : block.Records) {
        // Block indexes start at 0, pool indexes at base: with 4 entries already in the pool,
        // picture 2 of the block becomes 6. An index of -1 must stay as it is.
        if (rec->BitmapIndex >= 0) rec->BitmapIndex += base;
        const int32_t h = store.AddObjectCopy(*rec);
        TVLVObjectRecord& added = *store.Heap()[static_cast<size_t>(h)];
        if (rec->UserDataLength > 0) {
            added.OwnedUserData = std::move(rec->OwnedUserData);
            added.UserDataLength = rec->UserDataLength;
            // Points at the buffer now owned by the added object, not at the one in the parsed
            // record, which goes away with the block.
            added.UserData = added.OwnedUserData.data();
        }
        if (rec->Extension && !added.Extension) added.Extension = std::move(rec->Extension);
        // A picture object's caption is not one of the parts a copy takes.
        if (rec->Kind == vlkBitmap && rec->Text) added.Text = std::move(rec->Text);
    }
    // Pictures no object took are not kept.
    for (size_t i = static_cast<size_t>(base); i < store.BitmapPool().size(); ++i)
        if (store.BitmapPoolMutable()[i].RefCount == 0) store.BitmapPoolMutable()[i].Bitmap.reset();
    block.Records.clear();
    block.Pictures.clear();
    store.SetShareBitmaps(share);
    // Done after the store's own sharing setting is back, so the template's picture follows that
    // setting and not the one forced for the load.
    if (templatePicture) store.SetObjBitmap(VLV_TEMPLATE_OBJECT, templatePicture.get());
}

// Since parsing ends before applying starts, a foreign or damaged stream leaves the store as it
// was.
bool VLVLoadObjectsFromStream(TVLVObjectStore& store, TStream& stream, bool merge) {
    TVLVParsedBlock block;
    if (!VLVParseObjectBlock(stream, store.TemplateObject(), block)) return false;
    VLVApplyParsedBlock(store, block, merge);
    return true;
}

// --- undo -------------------------------------------------------------------

TVLVObjectUndoList::~TVLVObjectUndoList() = default;

// Records the current state as the step that Undo goes back to, so it has to be called before the
// change. A limit of 0 or less records nothing and leaves both lists alone.
void TVLVObjectUndoList::Save(TVLVObjectStore& store, int limit) {
    if (limit <= 0) return;
    auto step = std::make_unique<TMemoryStream>();
    VLVSaveObjectsToStream(store, *step);
    while (static_cast<int>(steps_.size()) >= limit) steps_.erase(steps_.begin());
    // The loop above has made room: with a limit of 3 and 5 steps, the 3 oldest go, 2 remain and
    // this one makes 3.
    steps_.push_back(std::move(step));
    // The states to redo followed from the one that is about to change, so they no longer apply.
    redo_.clear();
}

// Takes back the latest Save, for example when the change it was made for did not happen. The redo
// states that Save cleared do not return.
void TVLVObjectUndoList::DropLast() {
    if (!steps_.empty()) steps_.pop_back();
}

void TVLVObjectUndoList::Clear() {
    steps_.clear();
    redo_.clear();
}

// Swaps the store's state with the latest step: the present state is saved first, since loading
// replaces it, and then becomes the step that Redo takes. Returns false if there is nothing to
// undo.
bool TVLVObjectUndoList::Undo(TVLVObjectStore& store) {
    if (steps_.empty()) return false;
    auto now = std::make_unique<TMemoryStream>();
    VLVSaveObjectsToStream(store, *now);
    std::unique_ptr<TMemoryStream> step = std::move(steps_.back());
    steps_.pop_back();
    // The step was left positioned at its end by the save, so it must be rewound before it can be
    // read.
    step->SetPosition(0);
    VLVLoadObjectsFromStream(store, *step, false);
    redo_.push_back(std::move(now));
    return true;
}

// The mirror of Undo: takes the latest undone state and puts the present one back on the undo
// list. It appends to steps_ directly, because going through Save would clear the remaining redo
// states.
bool TVLVObjectUndoList::Redo(TVLVObjectStore& store) {
    if (redo_.empty()) return false;
    auto now = std::make_unique<TMemoryStream>();
    VLVSaveObjectsToStream(store, *now);
    std::unique_ptr<TMemoryStream> step = std::move(redo_.back());
    redo_.pop_back();
    step->SetPosition(0);
    VLVLoadObjectsFromStream(store, *step, false);
    steps_.push_back(std::move(now));
    return true;
}
