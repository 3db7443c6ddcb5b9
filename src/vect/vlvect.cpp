#include "vect/vlvect.h"
#include "vect/vlvect_persist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bitmap/vlbitmap.h"
#include "canvas/vlcanvas.h"
#include "canvas/vlgdiplus.h"
#include "common/codepage.h"
#include "common/vl_exception.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/graphics.h"
#include "platform/forms/streams.h"
#include "platform/gdi/gdi.h"
#include "textedit/vledit.h"
#include "textedit/vltextc.h"

namespace {

TLogFontW ToLogFontW(const TVLVLogFont& f) {
    TLogFontW lf;
    lf.lfHeight = f.Height;
    lf.lfWidth = f.Width;
    lf.lfEscapement = f.Escapement;
    lf.lfOrientation = f.Orientation;
    lf.lfWeight = f.Weight;
    lf.lfItalic = f.Italic;
    lf.lfUnderline = f.Underline;
    lf.lfStrikeOut = f.StrikeOut;
    lf.lfCharSet = f.CharSet;
    lf.lfOutPrecision = f.OutPrecision;
    lf.lfClipPrecision = f.ClipPrecision;
    lf.lfQuality = f.Quality;
    lf.lfPitchAndFamily = f.PitchAndFamily;
    lf.lfFaceName = f.Face();
    return lf;
}

TVLVLogFont FromLogFontW(const TLogFontW& lf) {
    TVLVLogFont f;
    f.Height = lf.lfHeight;
    f.Width = lf.lfWidth;
    f.Escapement = lf.lfEscapement;
    f.Orientation = lf.lfOrientation;
    f.Weight = lf.lfWeight;
    f.Italic = lf.lfItalic;
    f.Underline = lf.lfUnderline;
    f.StrikeOut = lf.lfStrikeOut;
    f.CharSet = lf.lfCharSet;
    f.OutPrecision = lf.lfOutPrecision;
    f.ClipPrecision = lf.lfClipPrecision;
    f.Quality = lf.lfQuality;
    f.PitchAndFamily = lf.lfPitchAndFamily;
    f.SetFace(lf.lfFaceName);
    return f;
}

} // namespace

// Shared with the drawing code (vlvect_draw.cpp).
TLogFontW VLVRealisedLogFont(const TVLVObjectRecord& r, int height) {
    TLogFontW lf = r.Font ? ToLogFontW(*r.Font) : TLogFontW{};
    lf.lfQuality = VLFontQualityCode(r.FontQuality);
    lf.lfHeight = height;
    return lf;
}

TVelloraVect::TVelloraVect(TComponent* AOwner) : TVelloraView(AOwner), TVLVObjectStore() {
    VLVInstallLayerServices();
    textEditHandle_ = -1;
    CreateTextEditors();
    objGripImage_ = std::make_unique<TPicture>();
    EnsureMeasureHintTools();

    unitScale_ = 1.0;
    mUnit_ = vluPIXELS;
    RecomputeUnitSizes();

    // The template takes the control canvas's font with the face "Arial":
    // its colour becomes the pen colour, its height the framework default.
    Canvas()->Font()->SetName(std::u16string(u"Arial"));
    SetObjFont(VLV_TEMPLATE_OBJECT, Canvas()->Font());
    template_.RulerUnit = mUnit_;

    fastDrawTimer_ = std::make_unique<TTimer>(nullptr);
    fastDrawTimer_->SetEnabled(false);
    fastDrawTimer_->SetInterval(50);
    fastDrawTimer_->OnTimer = [this](TObject*) { FastDrawTimerTick(); };

    objGripPen_ = std::make_unique<TPen>();
    objGripPen_->SetColor(clBlack);
    objGripPen_->SetStyle(psSolid);
    objGripPen_->SetMode(pmCopy);
    objGripPen_->SetWidth(1);
    objGripBrush_ = std::make_unique<TBrush>();
    objGripBrush_->SetColor(static_cast<TColor>(0x00BAFFFF));
    objGripBrush_->SetStyle(bsSolid);
    // Rubber bands invert the pixels they cross, so drawing one twice
    // restores the window.
    rubberBandPen_ = std::make_unique<TPen>();
    rubberBandPen_->SetColor(clBlack);
    rubberBandPen_->SetStyle(psSolid);
    rubberBandPen_->SetMode(pmNot);
    rubberBandPen_->SetWidth(1);
}

TVelloraVect::~TVelloraVect() {
    // An open edit is ended first, storing its text, as the layer closes.
    if (IsEditingText()) DeactivateTextEdit(true);
    textEditHandle_ = -1;
    DestroyTextEditors();
    fastDrawTimer_.reset();
    work_.reset();
}

// --- settings ---

void TVelloraVect::SetFloatDigits(int v) {
    floatDigits_ = v;
    MeasureDisplayChanged();
}

void TVelloraVect::SetFloatPrecision(int v) {
    floatPrecision_ = v;
    MeasureDisplayChanged();
}

void TVelloraVect::SetZoomObjectsWidth(bool v) {
    zoomObjectsWidth_ = v;
    RepaintObjects();
}

void TVelloraVect::SetBitmapResampleFilter(TResampleFilter v) {
    bitmapResampleFilter_ = v;
    RepaintObjects();
}

void TVelloraVect::SetObjAntialias(bool v) {
    if (objAntialias_ == v) return;
    objAntialias_ = v;
    RepaintObjects();
}

void TVelloraVect::SetObjectsInLayers(bool v) {
    if (objectsInLayers_ == v) return;
    objectsInLayers_ = v;
    RepaintObjects();
}

// --- store hooks ---

void TVelloraVect::RepaintObjects() {
    Update();
}

void TVelloraVect::ImageResolution(double& DpiX, double& DpiY) const {
    DpiX = this->DpiX();
    DpiY = this->DpiY();
}

TSize TVelloraVect::MeasureObjectText(const TVLVObjectRecord& r) {
    if (!r.Font || !r.Text) return TSize{0, 0};
    // Measured at the font's own height, whatever the zoom, on a device
    // context without a surface (text extents need no pixels).
    TGdiDC dc;
    dc.SelectFont(VLVRealisedLogFont(r, r.Font->Height));
    TSize size;
    // The extent is that of the text in the 8-bit code page, as it is drawn.
    dc.GetTextExtentPoint32W(AnsiToWide(WideToAnsi(*r.Text)), size);
    return size;
}

// --- fonts ---

void TVelloraVect::SetObjFont(int32_t hobj, TFont* Font) {
    if (!Font) return;
    SetObjLogFont(hobj, FromLogFontW(Font->LogFont()), Font->Color());
}

void TVelloraVect::GetObjFont(int32_t hobj, TFont* Font) {
    const TVLVObjectRecord& r = ObjRecord(hobj);
    if (!Font) return;
    if (r.Font) Font->SetLogFont(ToLogFontW(*r.Font));
    Font->SetColor(r.PenColor);
}

// --- object undo ---

void TVelloraVect::SaveObjUndo() {
    objUndoSaved_ = objAutoUndo_;
    if (objAutoUndo_ && ObjUndoSaver) ObjUndoSaver(this);
}

// --- measures ---

// The framework's fixed-point formatting: the value is rounded to at most
// FloatPrecision significant digits and at most FloatDigits decimals, and
// written with exactly FloatDigits decimals (the places beyond the precision
// read as 0). When the rounded value has more integer digits than the
// precision allows it is written in the framework's exponent form instead:
// a mantissa of FloatPrecision significant digits, "E", the exponent's sign
// and at least three exponent digits ("1.23E+004" for 12345.678 at precision
// 3).
std::u16string TVelloraVect::FormatMeasure(double Value) const {
    const int digits = std::clamp(floatDigits_, 0, 18);
    const int prec = std::clamp(floatPrecision_, 1, 18);
    if (!std::isfinite(Value)) Value = 0;
    char buf[512];
    if (Value == 0) {
        std::snprintf(buf, sizeof buf, "%.*f", digits, Value);
        return AnsiToWide(buf);
    }
    // The value rounded to the precision: sign, significant digits, exponent.
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, Value);
    const std::string sci = buf;
    const size_t ePos = sci.find('e');
    const int exp10 = std::atoi(sci.c_str() + ePos + 1);
    const bool negative = sci[0] == '-';
    std::string sig;
    for (size_t i = 0; i < ePos; ++i)
        if (sci[i] >= '0' && sci[i] <= '9') sig += sci[i];

    if (exp10 + 1 > prec) {
        std::snprintf(buf, sizeof buf, "%sE%c%03d", sci.substr(0, ePos).c_str(),
                      exp10 < 0 ? '-' : '+', std::abs(exp10));
        return AnsiToWide(buf);
    }
    // Decimals the precision leaves room for; when the requested decimals
    // are no more, plain rounding at those decimals is the whole answer.
    const int precDecimals = prec - 1 - exp10;
    if (digits <= precDecimals) {
        std::snprintf(buf, sizeof buf, "%.*f", digits, Value);
        return AnsiToWide(buf);
    }
    std::string out = negative ? "-" : "";
    std::string frac;
    if (exp10 >= 0) {
        out += sig.substr(0, size_t(exp10) + 1);
        frac = sig.substr(size_t(exp10) + 1);
    } else {
        out += '0';
        frac = std::string(size_t(-exp10 - 1), '0') + sig;
    }
    frac.resize(size_t(digits), '0');
    if (digits > 0) out += '.' + frac;
    return AnsiToWide(out);
}

// --- view hooks ---

void TVelloraVect::RemoveLayer(int Index) {
    for (int i = ObjectsCount() - 1; i >= 0; --i) {
        int32_t h = GetObjFromIndex(i);
        if (h >= 0 && heap_[h]->Layer == Index) RemoveObject(h);
    }
    TVelloraView::RemoveLayer(Index);
    RepaintObjects();
}

void TVelloraVect::AssignFrom(TObject* Source) {
    TVelloraView::AssignFrom(Source);
    if (!Source) {
        EndObjectWork();
        RemoveAllObjects();
        return;
    }
    if (auto* src = dynamic_cast<TVelloraVect*>(Source)) CopyObjectsFrom(src);
}

void TVelloraVect::CopyObjectsFrom(TVelloraVect* Source) {
    if (!Source || Source == this) return;
    EndObjectWork();
    RemoveAllObjects();
    for (int32_t h : Source->ObjectList()) {
        TVLVObjectRecord& sr = *Source->heap_[h];
        const bool picture = sr.Kind == vlkBitmap || (sr.Kind == vlkMemo && sr.MemoHasBackground);
        const int32_t saved = sr.BitmapIndex;
        if (picture) {
            // The picture is copied into this control's pool first and the
            // record attached to that copy, so the pools never share entries.
            int32_t slot = -1;
            if (TVLBitmap* pic = Source->PoolBitmap(saved)) {
                slot = TakePoolSlot();
                pool_[slot].Bitmap = std::make_unique<TVLBitmap>();
                pool_[slot].Bitmap->Assign(pic);
                pool_[slot].RefCount = 1;
            }
            sr.BitmapIndex = slot;
            int32_t nh = AddObjectCopy(sr);
            sr.BitmapIndex = saved;
            // The copy took its own reference; the temporary one goes.
            if (slot >= 0) ReleasePoolEntry(slot);
            (void)nh;
        } else {
            AddObjectCopy(sr);
        }
    }
    unitScale_ = Source->unitScale_;
    RecomputeUnitSizes();
    MeasureDisplayChanged();
    DoVectorialChanged();
    RepaintObjects();
}
