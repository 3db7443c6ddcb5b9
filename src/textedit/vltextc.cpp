/*
 * Edits, lays out and draws text in which every character can have its own format. Text,
 * CharFormatIndex and cache_ run in parallel, one entry per character, and the indexes point into
 * CharFormats, a list of shared records with use counts. Keys, mouse and clipboard change these
 * through small methods that drop cached positions; Paint then has LayoutAndDraw wrap the text,
 * draw it and place the caret. Caret movement reads the positions of the last layout, which
 * KeyDown renews first when stale. VLDrawMemo runs the same layout on a temporary control, where
 * Prepare has to come before drawing.
 */
#include "textedit/vltextc.h"

#include <algorithm>
#include <cstring>

#include "canvas/vlcanvas.h"
#include "common/codepage.h"
#include "common/settings.h"
#include "common/vl_limits.h"
#include "common/vl_math.h"
#include "platform/forms/clipbrd.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/messages.h"
#include "platform/forms/winapi.h"
#include "platform/gdi/gdi.h"

namespace {

// Enter stores this character alone. Copy puts a carriage return before it in the plain-text form,
// and Paste drops carriage returns from plain text again.
constexpr char16_t kLineFeed = 10;
constexpr size_t kRecord = sizeof(TVLCharFormat);

// System colours are resolved to real channel values first, since inverting the bits of a colour
// code would mean nothing. Black 0x000000 becomes white 0xFFFFFF.
TColor Complement(TColor c) { return ColorToRGB(c) ^ 0xFFFFFF; }

// Counts the space, the tab, the line feed and the other control characters. A no-break space
// (U+00A0) is above the limit and belongs to a word.
bool IsPlainSpace(char16_t c) { return c < 33; }

// The default custom colours of the pack's colour picker.
const char* const kDefaultCustomColors[16] = {
    "ColorA=D670DA", "ColorB=8B3D48", "ColorC=FF901E", "ColorD=ED9564", "ColorE=EBCE87", "ColorF=908070",
    "ColorG=4F4F2F", "ColorH=2F6B55", "ColorI=008080", "ColorJ=7FFF00", "ColorK=00FC7C", "ColorL=32CD9A",
    "ColorM=B9DAFF", "ColorN=00D7FF", "ColorO=20A5DA", "ColorP=1E69D2"};

// The modifiers must agree exactly: a shortcut stored as Ctrl (4) does not match while Shift is
// held too, because the state is then 5.
bool MatchesShortCut(const TVLShortCut& sc, uint16_t key, TShiftState shift) {
    uint8_t s = 0;
    if (shift.Contains(ssShift)) s |= 1;
    if (shift.Contains(ssAlt)) s |= 2;
    if (shift.Contains(ssCtrl)) s |= 4;
    return sc.Key == key && sc.Shift == s;
}

} // namespace

unsigned VLTextMemoClipboardFormat() {
    static const unsigned format = RegisterClipboardFormat("VELLORA TEXTMEMO");
    return format;
}

TVLTextControl::TVLTextControl(TComponent* AOwner)
    : TCustomControl(AOwner), charBrush_(std::make_unique<TBrush>()), fillBrush_(std::make_unique<TBrush>()),
      borderPen_(std::make_unique<TPen>()) {
    if (AOwner != nullptr) SetCursor(crIBeam);
    VLTextMemoClipboardFormat();
    // With a clear brush, formats built by FormatFromFont start without a character background.
    charBrush_->SetStyle(bsClear);
}

TVLTextControl::~TVLTextControl() = default;

// --- formats ------------------------------------------------------------------

TVLCharFormat TVLTextControl::FormatFromFont() const {
    // RefCount stays 0 here, so whoever puts the record into the list has to set the count.
    // Background and alignment come from the control's character brush and DefaultAlignment, as a
    // font has neither.
    TVLCharFormat f;
    TFont* font = TControl::Font();
    f.SetName(WideToAnsi(font->Name()));
    f.FontHeight = font->Height();
    TFontStyles st = font->Style();
    f.FontStyle = static_cast<uint8_t>((st.Contains(fsBold) ? 1 : 0) | (st.Contains(fsItalic) ? 2 : 0) |
                                       (st.Contains(fsUnderline) ? 4 : 0) | (st.Contains(fsStrikeOut) ? 8 : 0));
    f.FontColor = font->Color();
    f.BackColor = charBrush_->Color();
    f.BackStyle = static_cast<uint8_t>(charBrush_->Style());
    f.Alignment = DefaultAlignment;
    return f;
}

const TVLCharFormat& TVLTextControl::FormatOf(int i) const {
    // An index without a valid format yields this empty record, so callers need no check of their
    // own. The reference can also point into CharFormats and goes stale when that list grows; code
    // that edits a format takes a copy first.
    static const TVLCharFormat kNone{};
    if (i < 0 || i >= static_cast<int>(CharFormatIndex.size())) return kNone;
    const int32_t idx = CharFormatIndex[size_t(i)];
    if (idx < 0 || idx >= static_cast<int32_t>(CharFormats.size())) return kNone;
    return CharFormats[size_t(idx)];
}

// Gives character i a record equal to f, sharing one that exists or appending a new one. The old
// record is not released here, so a caller replacing a format has to call ReleaseFormat first or
// the old count stays too high.
void TVLTextControl::GiveFormat(int i, const TVLCharFormat& f) {
    size_t found = CharFormats.size();
    for (size_t k = 0; k < CharFormats.size(); ++k)
        if (CharFormats[k].SameFormat(f)) {
            found = k;
            break;
        }
    if (found == CharFormats.size()) {
        CharFormats.push_back(f);
        // The copy may bring the count of the record it was taken from; counting starts afresh at
        // 0 and the increment below adds this character.
        CharFormats.back().RefCount = 0;
    }
    CharFormatIndex[size_t(i)] = static_cast<int32_t>(found);
    ++CharFormats[found].RefCount;
}

// A record whose count reaches 0 stays in the list, so the indexes of other characters remain
// valid and GiveFormat can use it again. CompactFormats is what removes such records.
void TVLTextControl::ReleaseFormat(int i) {
    const int32_t idx = CharFormatIndex[size_t(i)];
    if (idx >= 0 && idx < static_cast<int32_t>(CharFormats.size()) && CharFormats[size_t(idx)].RefCount > 0)
        --CharFormats[size_t(idx)].RefCount;
}

void TVLTextControl::Prepare() {
    // The text ends at its first NUL. In the clipboard block that Copy builds, a NUL would also be
    // read as the terminator.
    const size_t nul = Text.find(u'\0');
    if (nul != std::u16string::npos) Text.resize(nul);
    SelStart = SelEnd = 0;
    CaretIndex = 0;
    const int n = TextLength();
    // Indexes that do not match the text in number cannot be assigned to characters, so the whole
    // text falls back to format 0.
    if (static_cast<int>(CharFormatIndex.size()) != n) CharFormatIndex.assign(size_t(n), 0);
    if (CharFormats.empty() && n > 0) {
        CharFormats.push_back(FormatFromFont());
        CharFormats.back().RefCount = n;
    }
    // Indexes outside the list (never handed over by the layer) use format 0.
    for (int32_t& idx : CharFormatIndex)
        if (idx < 0 || idx >= static_cast<int32_t>(CharFormats.size())) idx = 0;
    cache_.assign(size_t(n), CharInfo{});
    CurrentFormat = FormatFromFont();
    PrepareBackground();
}

void TVLTextControl::CompactFormats() {
    // Going from the end keeps the positions still to be visited unchanged by an erase. When
    // record 1 of 4 goes, indexes 2 and 3 become 1 and 2. This relies on exact counts: an index
    // still equal to k would then mean the following record.
    for (int k = static_cast<int>(CharFormats.size()) - 1; k >= 0; --k) {
        if (CharFormats[size_t(k)].RefCount != 0) continue;
        CharFormats.erase(CharFormats.begin() + k);
        for (int32_t& idx : CharFormatIndex)
            if (idx > k) --idx;
    }
}

// Resets measurements and positions from the given character on and asks for a repaint. The cache
// is first brought to the length of the text, because the layout addresses it by character index.
void TVLTextControl::Invalidate(int from) {
    if (static_cast<int>(cache_.size()) != TextLength()) cache_.resize(size_t(TextLength()));
    for (size_t i = static_cast<size_t>(std::max(0, from)); i < cache_.size(); ++i) cache_[i] = CharInfo{};
    TCustomControl::Invalidate();
}

void TVLTextControl::Update() {
    Invalidate(0);
}

// --- measuring ----------------------------------------------------------------

std::shared_ptr<TGdiFont> TVLTextControl::FontFor(const TVLCharFormat& f, double zoom) const {
    TLogFontW lf;
    lf.lfFaceName = AnsiToWide(f.Name());
    // A record without a font name takes the control's own font, while its height and style still
    // apply.
    if (lf.lfFaceName.empty()) lf.lfFaceName = TControl::Font()->Name();
    lf.lfHeight = zoom == 1.0 ? f.FontHeight : Round(f.FontHeight * zoom);
    // A small height can round to 0, which a font request takes as the default size. At zoom 0.1 a
    // height of -3 gives 0 and is set to -1, keeping the sign and its meaning.
    if (f.FontHeight != 0 && lf.lfHeight == 0) lf.lfHeight = f.FontHeight < 0 ? -1 : 1;
    lf.lfWeight = (f.FontStyle & 1) ? 700 : 400;
    lf.lfItalic = (f.FontStyle & 2) ? 1 : 0;
    lf.lfUnderline = (f.FontStyle & 4) ? 1 : 0;
    lf.lfStrikeOut = (f.FontStyle & 8) ? 1 : 0;
    // The zoom needs no place in the key because the height in it is already scaled.
    const std::string key = WideToUtf8(lf.lfFaceName) + "|" + std::to_string(lf.lfHeight) + "|" +
                            std::to_string(f.FontStyle);
    for (auto& [k, font] : fonts_)
        if (k == key) return font;
    auto font = TGdiFont::Create(lf);
    // The list starts over once it holds more than 64 fonts. A font in use survives this, since
    // its holder shares the pointer.
    if (fonts_.size() > 64) fonts_.clear();
    fonts_.emplace_back(key, font);
    return font;
}

void TVLTextControl::Measure(int i) {
    CharInfo& ci = cache_[size_t(i)];
    if (ci.measured) return;
    const TVLCharFormat& f = UniformFormat ? uniform_ : FormatOf(i);
    // Measuring is done at zoom 1.0 whatever the view shows, so lines break at the same characters
    // at any zoom.
    auto font = FontFor(f, 1.0);
    char16_t c = Text[size_t(i)];
    // Control characters such as the line feed have no useful glyph and are measured as a space.
    if (c < 31 || c == 127) c = u' ';
    ci.w = font->CharWidth(c);
    if (FixedLineHeight != 0) {
        ci.h = FixedLineHeight;
        // With ascent and descent at 0, the baseline computed in LayoutAndDraw falls on the lower
        // edge of the fixed line.
        ci.asc = ci.desc = 0;
    } else {
        const TTextMetric& tm = font->Metrics();
        ci.h = tm.tmHeight;
        ci.asc = tm.tmAscent;
        ci.desc = tm.tmDescent;
    }
    ci.measured = true;
}

// --- layout and drawing -------------------------------------------------------

void TVLTextControl::EnsureLayout() {
    // A negative top marks a character that has not been placed since the last Invalidate. One
    // such entry is enough to lay out the whole text again.
    bool stale = static_cast<int>(cache_.size()) != TextLength();
    for (const CharInfo& ci : cache_) stale = stale || ci.top < 0;
    if (!stale) return;
    int w = lastWidth_, h = lastHeight_;
    // Before the first layout there is no size to repeat, so it is derived from the client area:
    // 300 pixels at zoom 1.5 give a width of 200.
    if (w <= 1 || h <= 1) {
        w = Trunc(ClientWidth() / ZoomFactor);
        h = Trunc(ClientHeight() / ZoomFactor);
    }
    // Without a canvas the same code runs for its positions and caret values and draws nothing.
    LayoutAndDraw(nullptr, 0, 0, w, h);
}

void TVLTextControl::LayoutAndDraw(TVLCanvas* canvas, int left, int top, int W, int H) {
    // W and H are sizes at 100 %, while left and top are canvas pixels. A box of 1 or less leaves
    // the earlier positions and the remembered size as they were.
    if (W <= 1 || H <= 1) return;
    lastWidth_ = W;
    lastHeight_ = H;
    if (UniformFormat) uniform_ = FormatFromFont();
    const double Z = ZoomFactor;
    WrappedText.clear();
    if (static_cast<int>(cache_.size()) != TextLength()) cache_.assign(size_t(TextLength()), CharInfo{});
    if (static_cast<int>(CharFormatIndex.size()) != TextLength()) CharFormatIndex.resize(size_t(TextLength()), 0);
    TCanvas* fc = canvas != nullptr ? canvas->Canvas() : nullptr;
    TGdiDC* dc = fc != nullptr ? fc->Handle() : nullptr;

    // 1. The box.
    if (canvas != nullptr && !(fillBrush_->Style() == bsClear && borderPen_->Style() == psClear)) {
        TVLPen* pen = canvas->Pen();
        TVLBrush* brush = canvas->Brush();
        const TColor penColor = pen->Color();
        if (!SingleColour) pen->SetColor(borderPen_->Color());
        pen->SetStyle(borderPen_->Style());
        pen->SetWidth(1);
        pen->SetMode(pmCopy);
        brush->SetStyle(fillBrush_->Style());
        brush->SetColor(fillBrush_->Color());
        if (fillBrush_->Style() == bsClear) brush->SetStyle(bsClear);
        canvas->Rectangle(left, top, left + Round(W * Z), top + Round(H * Z));
        if (SingleColour) pen->SetColor(penColor);
    }

    // 2. The usable area, at 100 %.
    const int wu = Trunc(W - W * Margins[2] / 100 - W * Margins[0] / 100) - 2;
    const int hu = Trunc(H - H * Margins[3] / 100 - H * Margins[1] / 100) - 2;
    // Margins holds percentages of the box in the order left, top, right, bottom. With W = 200 and
    // 5 for each, the left margin is 10, so ox is 11 and wu is 200 - 10 - 10 - 2 = 178.
    const int ox = Trunc(W * Margins[0] / 100) + 1;
    const int oy = Trunc(H * Margins[1] / 100) + 1;
    // Layout values stay at 100 % until a pixel is needed. Scaling the whole distance from the box
    // edge, not each width, keeps rounding errors from adding up along a line.
    auto toX = [&](int x) { return left + Round(x * Z); };
    auto toY = [&](int y) { return top + Round(y * Z); };

    // The context is shared with whatever the canvas draws next (labels of
    // later objects): the font and colours selected per character here are
    // put back when the layout ends.
    unsigned oldAlign = 0;
    std::shared_ptr<TGdiFont> oldFont;
    TColor oldTextColor = 0, oldBkColor = 0;
    int oldBkMode = 0;
    if (dc != nullptr) {
        // Aligning on the baseline lets characters of different sizes stand on one line with a
        // single y value.
        oldAlign = dc->SetTextAlign(TA_BASELINE | TA_LEFT);
        oldFont = dc->Font();
        oldTextColor = dc->GetTextColor();
        oldBkColor = dc->GetBkColor();
        oldBkMode = dc->GetBkMode();
    }

    const int n = TextLength();
    int lineTop = 0;
    int start = 0;
    bool stop = false;
    bool caretSet = false;
    int lastLineTop = 0, lastLineHeight = 0, lastLineEndX = 0;
    while (start < n && !stop) {
        // Measuring pass.
        int x = 0, lastSpace = -1, end = n; // end is exclusive
        bool endsWithFeed = false;
        for (int i = start; i < n; ++i) {
            Measure(i);
            const char16_t c = Text[size_t(i)];
            if (c == kLineFeed) {
                // The line feed belongs to the line it ends, so a blank paragraph is a line of one
                // character.
                end = i + 1;
                endsWithFeed = true;
                break;
            }
            // A line always keeps at least its first character, so even a
            // box narrower than one character makes progress.
            if (i > start && x + cache_[size_t(i)].w + 2 >= wu) {
                // The line breaks after its last space, or in front of the character that did not
                // fit when there is none. With "hello world", 10 per character and wu = 90, the
                // test fails at index 8 (80 + 10 + 2); the last space is 5, so the next line
                // starts at 6 with "world".
                end = lastSpace >= 0 ? lastSpace + 1 : i;
                break;
            }
            // The space is noted after the width test, so a space that does not fit itself is no
            // break place for this line.
            if (c == u' ') lastSpace = i;
            x += cache_[size_t(i)].w;
        }
        Line line;
        line.start = start;
        line.end = end;
        line.top = lineTop;
        x = 0;
        for (int i = start; i < end; ++i) {
            CharInfo& ci = cache_[size_t(i)];
            // For now x counts from the start of the line. Alignment and margin are added after
            // drawing, which needs the bare value.
            ci.x = x;
            ci.top = lineTop;
            x += ci.w;
            line.height = std::max(line.height, ci.h);
            line.ascent = std::max(line.ascent, ci.asc);
            line.descent = std::max(line.descent, ci.desc);
        }
        // Alignment, measured on the last character that is neither the line
        // feed nor one trailing space.
        int e = end - 1;
        if (e >= start && Text[size_t(e)] == kLineFeed) --e;
        if (e >= start && Text[size_t(e)] == u' ') --e;
        // A line holding nothing but its line feed leaves e before start and counts as 0 wide,
        // which still gives a centred or right-aligned caret position.
        const int lineWidth = e >= start ? cache_[size_t(e)].x + cache_[size_t(e)].w : 0;
        // The last visible character decides for the whole line; for a blank line the maximum
        // falls back to the line feed itself, so no index before the line is read.
        const uint8_t align = UniformFormat ? DefaultAlignment : FormatOf(std::max(e, start)).Alignment;
        const bool lastOfParagraph = endsWithFeed || end >= n;
        if (align == 1) line.offset = wu - lineWidth - 1;
        else if (align == 2) line.offset = (wu - lineWidth) / 2;
        else if (align == 3 && !lastOfParagraph && lineWidth + 1 > 0) {
            const double stretch = double(wu) / double(lineWidth + 1);
            for (int i = start; i < end; ++i) cache_[size_t(i)].x = Round(cache_[size_t(i)].x * stretch);
        }

        // When the wrapped text is collected, lines that would start at or below the usable height
        // are left out. A line that starts above it is still taken, even if it reaches past the
        // edge.
        if (CollectWrappedText && lineTop >= hu) break;

        // Growing the control when the text passes the bottom.
        if (AutoHeight && Visible() && Parent() != nullptr && lineTop + line.height > hu) {
            // Room for one more line is included: a line of 20 at 60 asks for a height of 100 at
            // zoom 1. The present line is still drawn, then stop ends the loop.
            SetHeight(Round((lineTop + line.height + line.height) * Z));
            stop = true;
        }

        // Drawing pass.
        const int baseline = lineTop + line.height - line.descent;
        for (int i = start; i < end; ++i) {
            CharInfo& ci = cache_[size_t(i)];
            if (CollectWrappedText) WrappedText.push_back(Text[size_t(i)]);
            if (dc == nullptr) continue;
            const TVLCharFormat& f = UniformFormat ? uniform_ : FormatOf(i);
            // The selection is half open: the character at SelEnd is not part of it.
            const bool selected = i >= SelStart && i < SelEnd;
            // In one colour the canvas's text and brush colours stand for the
            // per-character ones, backgrounds included, so a pass drawing the
            // coverage covers everything the plain drawing paints.
            TColor fg = SingleColour ? fc->Font()->Color() : f.FontColor;
            TColor bg = SingleColour ? canvas->Brush()->Color() : f.BackColor;
            bool opaque = f.BackStyle == bsSolid;
            if (selected) {
                fg = Complement(fg);
                // A selected character without a background of its own is marked with the inverse
                // of the box fill, so the selection shows on it too.
                bg = Complement(opaque ? bg : fillBrush_->Color());
                opaque = true;
            }
            dc->SelectFont(FontFor(f, Z)->LogFont());
            dc->SetTextColor(fg);
            dc->SetBkMode(opaque ? OPAQUE : TRANSPARENT);
            if (opaque) dc->SetBkColor(bg);
            char16_t c = Text[size_t(i)];
            // Drawing a space in place of a control character still paints its background, so a
            // highlighted run has no hole there.
            if (c < 32 || c == 127) c = u' ';
            const int px = toX(ox + line.offset + ci.x);
            dc->TextOutW(px, toY(oy + baseline), std::u16string_view(&c, 1));
            // The gap justification opened after the character is painted
            // in the character's background.
            if (opaque && i + 1 < end) {
                // In the stretched line above, a character at 80 that is 8 wide is followed by one
                // at 96, which leaves a gap of 8 to fill.
                const int gap = cache_[size_t(i + 1)].x - (ci.x + ci.w);
                if (gap > 0) {
                    TLogBrush b;
                    b.Style = BS_SOLID;
                    b.Color = bg;
                    dc->FillRect(TRect(toX(ox + line.offset + ci.x + ci.w), toY(oy + lineTop),
                                       toX(ox + line.offset + ci.x + ci.w + gap), toY(oy + lineTop + line.height)),
                                 b);
                }
            }
        }
        // This feed marks the end of a wrapped line. A line that ended in a line feed of its own
        // therefore adds two to the collected text.
        if (CollectWrappedText) WrappedText.push_back(kLineFeed);
        for (int i = start; i < end; ++i) {
            // From here on the positions count from the box edge, as the caret and IndexAtPoint
            // need them. Doing this before the drawing pass would add margin and offset twice.
            cache_[size_t(i)].x += line.offset + ox;
            cache_[size_t(i)].top = lineTop + oy;
        }
        // A caret behind the last character lies in no line and is placed after the loop.
        if (CaretIndex >= start && CaretIndex < end) {
            CaretX = cache_[size_t(CaretIndex)].x;
            CaretY = lineTop + oy;
            CaretHeight = line.height;
            caretSet = true;
        }
        lastLineTop = lineTop;
        lastLineHeight = line.height;
        // The margin is taken off because x already contains it and the caret code below adds it
        // again.
        lastLineEndX = end > start ? cache_[size_t(end - 1)].x + cache_[size_t(end - 1)].w - ox : 0;
        if (end > start && Text[size_t(end - 1)] == kLineFeed) {
            // A caret after a final line feed stands at the start of the next line.
            lastLineTop = lineTop + line.height + LineSpacing;
            lastLineEndX = 0;
        }
        lineTop += line.height + LineSpacing;
        start = end;
    }
    if (!caretSet) {
        if (n == 0) {
            CaretX = ox;
            CaretY = oy;
            // An empty text has no line to take a height from, so the caret gets that of the
            // format the next typed character will use.
            auto font = FontFor(UniformFormat ? uniform_ : CurrentFormat, 1.0);
            CaretHeight = FixedLineHeight != 0 ? FixedLineHeight : font->Metrics().tmHeight;
        } else {
            CaretX = lastLineEndX + ox;
            CaretY = lastLineTop + oy;
            CaretHeight = lastLineHeight;
        }
    }
    if (dc != nullptr) {
        dc->SetTextAlign(oldAlign);
        dc->SelectFont(oldFont);
        dc->SetTextColor(oldTextColor);
        dc->SetBkColor(oldBkColor);
        dc->SetBkMode(oldBkMode);
    }
    // This also covers a caret standing on the new row after a final line feed, a row the loop did
    // not lay out.
    if (AutoHeight && Visible() && Parent() != nullptr && Round(hu * Z) < Round((CaretY + CaretHeight) * Z))
        SetHeight(Round((CaretY + CaretHeight + 2) * Z));
    // Positions are kept in client pixels.
    if (Z != 1.0) {
        for (CharInfo& ci : cache_) {
            if (ci.x >= 0) ci.x = Round(ci.x * Z);
            // Negative values are left alone because they mark characters without a place, which
            // EnsureLayout has to recognise.
            if (ci.top >= 0) ci.top = Round(ci.top * Z);
        }
        CaretX = Round(CaretX * Z);
        CaretY = Round(CaretY * Z);
        CaretHeight = Round(CaretHeight * Z);
    }
}

void TVLTextControl::PrepareBackground() {
    // The off-screen bitmap comes into being with the first Paint, while Prepare can call this
    // earlier.
    if (!offscreen_) return;
    TCanvas* oc = offscreen_->Canvas();
    // For a fill that is not solid, the part of the background bitmap lying under the control is
    // copied first, so the picture shows through. A patterned brush is then painted over it.
    if (fillBrush_->Style() != bsSolid && BackgroundBitmap != nullptr)
        oc->CopyRect(TRect(0, 0, offscreen_->Width(), offscreen_->Height()), BackgroundBitmap->Canvas(),
                     Bounds(Left(), Top(), offscreen_->Width(), offscreen_->Height()));
    if (fillBrush_->Style() != bsClear) {
        oc->SetBrush(*fillBrush_);
        oc->FillRect(TRect(0, 0, offscreen_->Width(), offscreen_->Height()));
    }
}

void TVLTextControl::Paint() {
    if (!Visible() || Parent() == nullptr) return;
    // The system caret is removed before drawing and created anew below, because the layout may
    // give it another height and place.
    DestroyCaret();
    const int w = std::max(1, ClientWidth()), h = std::max(1, ClientHeight());
    if (!offscreen_) offscreen_ = std::make_unique<TBitmap>(w, h, pf24bit);
    else if (offscreen_->Width() != w || offscreen_->Height() != h) offscreen_->SetSize(w, h);
    PrepareBackground();
    {
        TVLCanvas vc(offscreen_->Canvas(), true, true);
        // The client size is in pixels and the layout expects 100 % units, hence the division.
        LayoutAndDraw(&vc, 0, 0, Trunc(w / ZoomFactor), Trunc(h / ZoomFactor));
    }
    Canvas()->CopyRect(TRect(0, 0, w, h), offscreen_->Canvas(), TRect(0, 0, w, h));
    if (Focused()) {
        CreateCaret(this, 1, std::max(1, CaretHeight));
        SetCaretPos(CaretX, CaretY);
        ShowCaret(this);
    }
}

// --- editing ------------------------------------------------------------------

void TVLTextControl::InsertChar(char16_t c) {
    // A MaxLength of 0 means no limit. The count is in UTF-16 units, so a character outside the
    // basic plane uses two.
    if (MaxLength > 0 && TextLength() >= MaxLength) {
        MessageBeep(MB_ICONASTERISK);
        return;
    }
    const int at = std::clamp(CaretIndex, 0, TextLength());
    Text.insert(Text.begin() + at, c);
    // The three parallel lists each get an entry at the same place. The 0 is a placeholder that
    // was not counted, so GiveFormat can replace it without a release.
    CharFormatIndex.insert(CharFormatIndex.begin() + at, 0);
    cache_.insert(cache_.begin() + at, CharInfo{});
    GiveFormat(at, CurrentFormat);
    Invalidate(at);
    CaretIndex = at + 1;
}

void TVLTextControl::DeleteChar(int i) {
    if (i < 0 || i >= TextLength()) return;
    // The format is released while the index entry still exists; after the erase, that place holds
    // the next character's index.
    ReleaseFormat(i);
    Text.erase(Text.begin() + i);
    CharFormatIndex.erase(CharFormatIndex.begin() + i);
    if (i < static_cast<int>(cache_.size())) cache_.erase(cache_.begin() + i);
    if (CaretIndex > TextLength()) CaretIndex = TextLength();
    Invalidate(i);
}

void TVLTextControl::DeleteSelection() {
    if (!HasSelection()) return;
    const int s = std::clamp(SelStart, 0, TextLength()), e = std::clamp(SelEnd, 0, TextLength());
    // Deleting from the end keeps the positions of the characters still to go valid.
    for (int i = e - 1; i >= s; --i) DeleteChar(i);
    CaretIndex = s;
    SelStart = SelEnd = 0;
}

void TVLTextControl::UpdateCurrentFormatFromCaret() {
    if (TextLength() == 0) return; // nothing before the caret: the format stays
    // Typing continues the style of the character before the caret. At the start of the text there
    // is none, and the first character's format is used.
    CurrentFormat = FormatOf(std::clamp(CaretIndex - 1, 0, TextLength() - 1));
}

void TVLTextControl::MoveCaret(int newIndex, bool shift) {
    newIndex = std::clamp(newIndex, 0, TextLength());
    const int old = CaretIndex;
    if (newIndex == old) return;
    CaretIndex = newIndex;
    UpdateCurrentFormatFromCaret();
    if (shift) {
        if (HasSelection()) {
            // The edge where the caret stood moves and the other stays. With 3 to 6 selected and
            // the caret at 6, moving to 8 gives 3 to 8; with the caret at 3, moving to 5 gives 5
            // to 6.
            if (newIndex > old) {
                if (SelEnd < newIndex && SelEnd <= old) SelEnd = newIndex;
                else SelStart = newIndex;
            } else {
                if (newIndex < SelStart && SelStart >= old) SelStart = newIndex;
                else SelEnd = newIndex;
            }
        } else {
            SelStart = old;
            SelEnd = newIndex;
        }
    } else {
        SelStart = SelEnd = 0;
    }
    // A jump across the fixed edge leaves the two reversed. With 3 to 6 selected and the caret at
    // 3, going to 10 sets the start to 10, and the swap makes it 6 to 10.
    if (SelStart > SelEnd) std::swap(SelStart, SelEnd);
    Update();
}

int TVLTextControl::WordLeft(int from) const {
    // Spaces before the caret are passed first, then the word: in "one two" the way from 7 leads
    // to 4, and from there to 0.
    int i = from;
    while (i > 0 && IsPlainSpace(Text[size_t(i - 1)])) --i;
    while (i > 0 && !IsPlainSpace(Text[size_t(i - 1)])) --i;
    if (i < TextLength() && IsPlainSpace(Text[size_t(i)]) && i < from) ++i;
    // Clamped so an empty text never gives -1.
    return std::clamp(i, 0, std::max(0, TextLength() - 1));
}

int TVLTextControl::WordRight(int from) const {
    // Goes to the end of a word, not to the start of the next one: in "one two" from 0 to 3, then
    // to 7.
    int i = from;
    while (i < TextLength() && IsPlainSpace(Text[size_t(i)])) ++i;
    while (i < TextLength() && !IsPlainSpace(Text[size_t(i)])) ++i;
    // The end of the text is a place the caret can reach.
    return std::clamp(i, 0, TextLength());
}

int TVLTextControl::LineStart(int from) const {
    // The caret's row is recognised by CaretY, so this is valid for positions on that row and with
    // an up-to-date layout. After a final line feed the caret is below every character and the
    // loop does not move.
    int i = std::clamp(from, 0, TextLength());
    while (i > 0 && CharTop(i - 1) >= CaretY) --i;
    return i;
}

int TVLTextControl::LineEnd(int from) const {
    int i = std::clamp(from, 0, TextLength());
    while (i < TextLength() && CharTop(i) == CaretY) ++i;
    // The loop stops on the first character of the next line, where the caret would show one row
    // lower. For a line of characters 0 to 5 the result is 5; on the last line it is the end of
    // the text.
    if (i < TextLength() && i > from) --i;
    return i;
}

int TVLTextControl::LineUp() const {
    int i = LineStart(CaretIndex);
    if (i == 0) return CaretIndex;
    const int prevTop = CharTop(i - 1);
    int j = i - 1;
    while (j > 0 && CharTop(j - 1) == prevTop) --j;
    int best = j, bestD = INT32_MAX;
    for (int k = j; k < i; ++k) {
        // The character nearest to the caret's x wins, and with equal distances the earlier one.
        // On the first line the method has already returned the caret's own index.
        const int d = std::abs(CharX(k) - CaretX);
        if (d < bestD) { bestD = d; best = k; }
    }
    return best;
}

int TVLTextControl::LineDown() const {
    int i = CaretIndex;
    while (i < TextLength() && CharTop(i) == CaretY) ++i;
    // No character lies on a lower row, so the caret stays where it is.
    if (i >= TextLength()) return CaretIndex;
    const int nextTop = CharTop(i);
    int best = i, bestD = INT32_MAX;
    for (int k = i; k < TextLength() && CharTop(k) == nextTop; ++k) {
        const int d = std::abs(CharX(k) - CaretX);
        if (d < bestD) { bestD = d; best = k; }
    }
    return best;
}

int TVLTextControl::IndexAtPoint(int x, int y) const {
    const int n = TextLength();
    int i = 0;
    while (i < n && CharTop(i) < y) ++i;
    // The loop stopped at the first row that does not start above y, so one step back is the last
    // character of the row hit. The walk to the left then ends at a character starting no later
    // than x + 1.
    i = std::max(0, i - 1);
    while (i > 0 && x < CharX(i) - 1) --i;
    return std::clamp(i, 0, n);
}

void TVLTextControl::ApplyToSelection(const std::function<void(TVLCharFormat&)>& change) {
    for (int i = std::max(0, SelStart); i < std::min(SelEnd, TextLength()); ++i) {
        // The change is made on a copy because the record is shared; editing it in place would
        // restyle other characters that use it.
        TVLCharFormat f = FormatOf(i);
        change(f);
        ReleaseFormat(i);
        GiveFormat(i, f);
    }
    // The current format changes as well, so with no selection the new setting applies to what is
    // typed next.
    change(CurrentFormat);
    Invalidate(std::max(0, SelStart));
}

void TVLTextControl::SetAlignment(uint8_t a) {
    // Alignment belongs to a paragraph, so the range runs between the line feeds around the caret
    // whatever is selected. The layout reads it from the last visible character of a line, which
    // is why all of them get it.
    int s = std::clamp(CaretIndex, 0, TextLength());
    while (s > 0 && Text[size_t(s - 1)] != kLineFeed) --s;
    int e = std::clamp(CaretIndex, 0, TextLength());
    while (e < TextLength() && Text[size_t(e)] != kLineFeed) ++e;
    for (int i = s; i < e; ++i) {
        TVLCharFormat f = FormatOf(i);
        f.Alignment = a;
        ReleaseFormat(i);
        GiveFormat(i, f);
    }
    CurrentFormat.Alignment = a;
    Invalidate(s);
}

void TVLTextControl::ApplyFont(TFont* font) {
    const std::string name = WideToAnsi(font->Name());
    const int height = font->Height();
    const TFontStyles st = font->Style();
    const uint8_t style = static_cast<uint8_t>((st.Contains(fsBold) ? 1 : 0) | (st.Contains(fsItalic) ? 2 : 0) |
                                               (st.Contains(fsUnderline) ? 4 : 0) | (st.Contains(fsStrikeOut) ? 8 : 0));
    const TColor color = font->Color();
    // Background and alignment are not touched, as a font carries neither.
    ApplyToSelection([&](TVLCharFormat& f) {
        f.SetName(name);
        f.FontHeight = height;
        f.FontStyle = style;
        f.FontColor = color;
    });
}

void TVLTextControl::SetBackColor(TColor c) {
    ApplyToSelection([&](TVLCharFormat& f) {
        f.BackColor = c;
        // The layout paints an unselected character's background for the solid style alone, so the
        // colour by itself would not show.
        f.BackStyle = bsSolid;
    });
}

void TVLTextControl::ToggleStyle(int bit) {
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    if (!HasSelection()) {
        CurrentFormat.FontStyle ^= mask;
        return;
    }
    // The first selected character decides for the whole selection: if it is bold, a partly bold
    // selection turns plain, otherwise it becomes bold throughout.
    const bool clear = (FormatOf(SelStart).FontStyle & mask) != 0;
    ApplyToSelection([&](TVLCharFormat& f) {
        if (clear) f.FontStyle = static_cast<uint8_t>(f.FontStyle & ~mask);
        else f.FontStyle = static_cast<uint8_t>(f.FontStyle | mask);
    });
}

void TVLTextControl::GrowFont() {
    // Growing stops at the largest height the font code draws.
    ApplyToSelection([](TVLCharFormat& f) {
        // A negative height grows away from zero, -12 to -13. The 64-bit type keeps the step from
        // overflowing at the ends of the 32-bit range.
        const int64_t h = f.FontHeight;
        f.FontHeight = static_cast<int32_t>(h < 0 ? std::max<int64_t>(h - 1, -VLMaxFontHeight)
                                                  : (h == 0 ? 1 : std::min<int64_t>(h + 1, VLMaxFontHeight)));
    });
}

void TVLTextControl::ShrinkFont() {
    ApplyToSelection([](TVLCharFormat& f) {
        int h = f.FontHeight < 0 ? f.FontHeight + 1 : f.FontHeight - 1;
        // A height of 0 would mean the default size, so it is replaced by 1; a height of 1
        // therefore stays at 1.
        f.FontHeight = h == 0 ? 1 : h;
    });
}

// --- clipboard ----------------------------------------------------------------

void TVLTextControl::Copy() {
    if (!HasSelection()) return;
    const int s = std::max(0, SelStart), e = std::min(SelEnd, TextLength());
    std::u16string plain;
    std::vector<uint8_t> block;
    for (int i = s; i < e; ++i) {
        const char16_t c = Text[size_t(i)];
        if (c == kLineFeed) plain.push_back(13);
        plain.push_back(c);
        block.push_back(uint8_t(c));
        block.push_back(uint8_t(c >> 8));
    }
    // The private block is the characters as little-endian pairs, two zero bytes, then one
    // 280-byte record per character. Three characters take 6 + 2 + 840 = 848 bytes, which is the
    // size Paste checks for.
    block.push_back(0);
    block.push_back(0);
    for (int i = s; i < e; ++i) {
        const TVLCharFormat& f = FormatOf(i);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&f);
        block.insert(block.end(), p, p + kRecord);
    }
    try {
        TClipboard* cb = Clipboard();
        cb->Open();
        cb->Clear();
        // Both forms are stored within one open clipboard, so other programs get the text and a
        // memo gets the formats of the same copy.
        cb->SetAsUnicodeText(plain);
        cb->SetBuffer(VLTextMemoClipboardFormat(), block);
        cb->Close();
    } catch (const EVLException&) {
        // The clipboard could not be opened: copying does nothing.
    }
}

// Inserts at the caret and leaves a selection alone; KeyDown deletes the selection before it calls
// this.
void TVLTextControl::Paste() {
    std::vector<uint8_t> block;
    std::u16string plain;
    bool havePrivate = false;
    try {
        TClipboard* cb = Clipboard();
        cb->Open();
        if (cb->HasFormat(VLTextMemoClipboardFormat())) {
            block = cb->GetBuffer(VLTextMemoClipboardFormat());
            havePrivate = true;
        } else if (cb->HasFormat(CF_UNICODETEXT)) {
            plain = cb->AsUnicodeText();
        }
        cb->Close();
    } catch (const EVLException&) {
        return;
    }
    if (havePrivate) {
        // The block must hold its characters, the terminator and one record
        // per character before anything is read from it.
        size_t n = 0;
        bool terminated = false;
        while ((n + 1) * 2 <= block.size()) {
            if (block[n * 2] == 0 && block[n * 2 + 1] == 0) {
                terminated = true;
                break;
            }
            ++n;
        }
        // Bytes beyond the expected size are accepted, as a clipboard block may be larger than
        // what was put in.
        if (!terminated || block.size() < n * 2 + 2 + n * kRecord) return;
        // Each character comes with its format; the last one stays current,
        // so typing on after the paste continues in the pasted style.
        for (size_t i = 0; i < n; ++i) {
            // The use count inside the copied bytes does no harm: GiveFormat ignores it when
            // comparing and resets it when it adds the record.
            std::memcpy(&CurrentFormat, block.data() + 2 * n + 2 + kRecord * i, kRecord);
            InsertChar(static_cast<char16_t>(block[i * 2] | (block[i * 2 + 1] << 8)));
        }
        return;
    }
    for (char16_t c : plain)
        if (c != 13 && c != 0) InsertChar(c);
}

// --- keys and mouse -----------------------------------------------------------

void TVLTextControl::WndProc(TMessage& Message) {
    // The system's cut, copy and paste requests run the key handling of the
    // matching shortcut, so they act exactly as the keys do.
    const TVLShortCut* sc = nullptr;
    TVLVelloraGlobalSettings& s = VLSettings();
    switch (Message.Msg) {
    case WM_CUT: sc = &s.MemoCutKey; break;
    case WM_COPY: sc = &s.MemoCopyKey; break;
    case WM_PASTE: sc = &s.MemoPasteKey; break;
    default: break;
    }
    if (sc == nullptr) {
        TCustomControl::WndProc(Message);
        return;
    }
    // The stored bits are turned back into a shift state in the same coding MatchesShortCut uses,
    // so KeyDown recognises the shortcut even if the user has changed it.
    TShiftState shift;
    if (sc->Shift & 1) shift.Include(ssShift);
    if (sc->Shift & 2) shift.Include(ssAlt);
    if (sc->Shift & 4) shift.Include(ssCtrl);
    uint16_t key = sc->Key;
    KeyDown(key, shift);
    Message.Result = 0;
}

// Enter breaks the line and Esc ends an in-place edit: a form's default or
// cancel button must not take them first.
int TVLTextControl::GetDlgCode() const {
    return DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS | DLGC_WANTALLKEYS;
}

void TVLTextControl::KeyDown(uint16_t& Key, TShiftState Shift) {
    const bool shift = Shift.Contains(ssShift), ctrl = Shift.Contains(ssCtrl);
    bool changed = false;
    // The movement methods below read character positions and CaretY, which an earlier edit may
    // have dropped.
    EnsureLayout();
    switch (Key) {
    case VK_BACK:
        if (HasSelection()) DeleteSelection();
        else if (CaretIndex > 0) {
            DeleteChar(CaretIndex - 1);
            CaretIndex = std::max(0, CaretIndex - 1);
        }
        changed = true;
        break;
    case VK_RETURN: InsertChar(kLineFeed); changed = true; break;
    case VK_END: MoveCaret(ctrl ? TextLength() : LineEnd(CaretIndex), shift); break;
    case VK_HOME: MoveCaret(ctrl ? 0 : LineStart(CaretIndex), shift); break;
    case VK_LEFT: MoveCaret(ctrl ? WordLeft(CaretIndex) : CaretIndex - 1, shift); break;
    case VK_RIGHT: MoveCaret(ctrl ? WordRight(CaretIndex) : CaretIndex + 1, shift); break;
    case VK_UP: MoveCaret(LineUp(), shift); break;
    case VK_DOWN: MoveCaret(LineDown(), shift); break;
    case VK_INSERT: InsertMode = !InsertMode; break;
    case VK_DELETE:
        if (HasSelection()) DeleteSelection();
        else DeleteChar(CaretIndex);
        changed = true;
        break;
    case VK_F1: if (shift) { ShrinkFont(); changed = true; } break;
    case VK_F2: if (shift) { GrowFont(); changed = true; } break;
    default: break;
    }
    TVLVelloraGlobalSettings& s = VLSettings();
    // The first shortcut that matches wins, so two commands on the same key run only the earlier
    // one. The tests follow the switch, which means a key handled there can still start a command
    // here.
    if (MatchesShortCut(s.MemoAlignLeftKey, Key, Shift)) SetAlignment(0), changed = true;
    else if (MatchesShortCut(s.MemoAlignCenterKey, Key, Shift)) SetAlignment(2), changed = true;
    else if (MatchesShortCut(s.MemoAlignRightKey, Key, Shift)) SetAlignment(1), changed = true;
    else if (MatchesShortCut(s.MemoJustifyKey, Key, Shift)) SetAlignment(3), changed = true;
    else if (MatchesShortCut(s.MemoCopyKey, Key, Shift)) Copy();
    else if (MatchesShortCut(s.MemoCutKey, Key, Shift)) { Copy(); DeleteSelection(); changed = true; }
    else if (MatchesShortCut(s.MemoPasteKey, Key, Shift)) { DeleteSelection(); Paste(); changed = true; }
    else if (MatchesShortCut(s.MemoBoldKey, Key, Shift)) ToggleStyle(0), changed = true;
    else if (MatchesShortCut(s.MemoItalicKey, Key, Shift)) ToggleStyle(1), changed = true;
    else if (MatchesShortCut(s.MemoUnderlineKey, Key, Shift)) ToggleStyle(2), changed = true;
    else if (MatchesShortCut(s.MemoFontKey, Key, Shift) && !UniformFormat) {
        TFontDialog dlg(nullptr);
        dlg.Font()->SetName(CurrentFormat.Name());
        dlg.Font()->SetHeight(CurrentFormat.FontHeight);
        TFontStyles st;
        if (CurrentFormat.FontStyle & 1) st.Include(fsBold);
        if (CurrentFormat.FontStyle & 2) st.Include(fsItalic);
        if (CurrentFormat.FontStyle & 4) st.Include(fsUnderline);
        if (CurrentFormat.FontStyle & 8) st.Include(fsStrikeOut);
        dlg.Font()->SetStyle(st);
        dlg.Font()->SetColor(CurrentFormat.FontColor);
        if (dlg.Execute()) ApplyFont(dlg.Font()), changed = true;
    } else if (MatchesShortCut(s.MemoBackColorKey, Key, Shift) && !UniformFormat) {
        TColorDialog dlg(nullptr);
        TStrings* custom = dlg.CustomColors();
        if (!s.CustomColors.empty()) {
            custom->SetText(s.CustomColors);
        } else {
            for (const char* c : kDefaultCustomColors) custom->Add(c);
        }
        dlg.SetColor(CurrentFormat.BackColor);
        const bool ok = dlg.Execute();
        // Custom colours are kept for the next time even when the dialog is cancelled; the text
        // changes only after OK.
        s.CustomColors = custom->Text();
        if (ok) SetBackColor(dlg.Color()), changed = true;
    }
    if (changed) Update();
    TCustomControl::KeyDown(Key, Shift);
}

void TVLTextControl::KeyPress(char& Key) {
    // A byte of the code page is converted, never widened: 0x80 is the euro
    // sign U+20AC, not the control character U+0080.
    char16_t c = AnsiCharToWide(static_cast<unsigned char>(Key));
    TypeChar(c);
    TCustomControl::KeyPress(Key);
}

void TVLTextControl::KeyPressW(char16_t& Key) {
    TypeChar(Key);
    // The character is already in the text when the event runs, so a handler that changes Key no
    // longer affects it.
    DoKeyPressEvent(Key);
}

void TVLTextControl::TypeChar(char16_t c) {
    // Enter, Backspace and Ctrl combinations also arrive as control characters. KeyDown has dealt
    // with them, so they are dropped here.
    if (c < 32 || c == 127) return;
    // A selection is replaced by the typed character. In overwrite mode the character at the caret
    // goes too: "abc" with the caret at 1 and an x typed becomes "axc".
    DeleteSelection();
    // The second half of a surrogate pair joins the first, replacing nothing.
    if (!InsertMode && !(c >= 0xDC00 && c < 0xE000)) DeleteChar(CaretIndex);
    InsertChar(c);
    Update();
    Repaint();
}

void TVLTextControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Focused() && CanFocus()) SetFocus();
    if (Shift.Contains(ssShift)) {
        // The caret returns to the previous click first, so MoveCaret extends the selection from
        // there to the new point.
        CaretIndex = IndexAtPoint(MouseAnchor.X, MouseAnchor.Y);
        MoveCaret(IndexAtPoint(X, Y), true);
        MouseAnchor = TPoint(X, Y);
    } else {
        MouseAnchor = TPoint(X, Y);
        SelStart = SelEnd = 0;
        CaretIndex = IndexAtPoint(X, Y);
        UpdateCurrentFormatFromCaret();
    }
    Update();
    if (OnCursorMoved) OnCursorMoved(this);
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TVLTextControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (Shift.Contains(ssLeft)) {
        // The selection is rebuilt from the anchor on each move, so dragging back towards the
        // anchor shrinks it again.
        SelStart = SelEnd = 0;
        CaretIndex = IndexAtPoint(MouseAnchor.X, MouseAnchor.Y);
        MoveCaret(IndexAtPoint(X, Y), true);
        if (OnCursorMoved) OnCursorMoved(this);
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TVLTextControl::DblClick() {
    if (TextLength() > 0) {
        SelStart = SelEnd = 0;
        // Starting one further right keeps a caret at the start of a word inside that word. In
        // "one two" with the caret at 4, the search from 5 finds 4, while from 4 it would find 0.
        const int s = WordLeft(std::min(CaretIndex, TextLength() - 1) + (CaretIndex < TextLength() ? 1 : 0));
        int e = WordRight(s);
        while (e > s && IsPlainSpace(Text[size_t(e - 1)])) --e;
        CaretIndex = e;
        UpdateCurrentFormatFromCaret();
        SelStart = s;
        SelEnd = e;
        Update();
    }
    TCustomControl::DblClick();
}

void TVLTextControl::DoExit() {
    HideCaret(this);
    // Paint creates the caret again once the control has the focus.
    DestroyCaret();
    TCustomControl::DoExit();
}

// --- drawing memo objects -------------------------------------------------------

std::u16string VLDrawMemo(TVLCanvas* canvas, TVLMemoDrawArgs& a) {
    if (a.Text == nullptr || a.Text->empty()) return u"";
    TVLTextControl c(nullptr);
    // The caller's text and format lists are moved in and moved back at the end, which avoids
    // copying them; until then the caller's own variables must not be used.
    c.Text = std::move(*a.Text);
    if (a.Formats) c.CharFormats = std::move(*a.Formats);
    if (a.FormatIndex) c.CharFormatIndex = std::move(*a.FormatIndex);
    c.ZoomFactor = a.Zoom;
    std::copy(std::begin(a.Margins), std::end(a.Margins), c.Margins);
    // The font and the character brush have to be set before Prepare, which builds a format from
    // them when the memo brings none.
    TFont* f = c.TControl::Font();
    f->SetName(a.FontName);
    f->SetHeight(a.FontHeight);
    TFontStyles st;
    if (a.FontStyle & 1) st.Include(fsBold);
    if (a.FontStyle & 2) st.Include(fsItalic);
    if (a.FontStyle & 4) st.Include(fsUnderline);
    if (a.FontStyle & 8) st.Include(fsStrikeOut);
    f->SetStyle(st);
    f->SetColor(a.FontColor);
    c.CharBrush()->SetColor(a.BackColor);
    c.CharBrush()->SetStyle(a.BackStyle);
    c.DefaultAlignment = a.Alignment;
    c.FillBrush()->SetColor(a.FillColor);
    c.FillBrush()->SetStyle(a.FillStyle);
    c.SingleColour = a.DrawingAlpha;
    // A single-font memo draws every character in the object's font, whatever
    // formats its characters carry (they stay stored).
    c.UniformFormat = a.SingleFont;
    c.LineSpacing = a.LineSpacing;
    c.BorderPen()->SetColor(a.BorderColor);
    c.BorderPen()->SetStyle(a.BorderStyle);
    c.FixedLineHeight = a.LineHeight;
    c.CollectWrappedText = true;
    const std::u16string text = c.Text;
    c.Prepare();
    // Prepare puts the caret at 0, so it is set afterwards.
    c.CaretIndex = a.BeingCreated ? c.TextLength() : 0;
    c.LayoutAndDraw(canvas, a.X, a.Y, a.Width, a.Height);
    std::u16string wrapped = c.WrappedText;
    *a.Text = std::move(c.Text);
    // The lists return as Prepare left them, with a default record added if there was none and
    // invalid indexes set to 0.
    if (a.Formats) *a.Formats = std::move(c.CharFormats);
    if (a.FormatIndex) *a.FormatIndex = std::move(c.CharFormatIndex);
    return wrapped;
}
