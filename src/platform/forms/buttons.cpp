/*
 * Turns mouse and key events into the looks and clicks of two kinds of button. The mouse handlers
 * record a press in member flags and invalidate the control, Paint draws from those flags, and a
 * release inside the button ends in Click. TButton needs only a pressed look and a press in
 * progress. TSpeedButton also keeps a latch, down_, apart from the look in state_, and buttons of
 * one group find each other through their parent's control list.
 */
#include "platform/forms/buttons.h"

#include <algorithm>

#include "platform/forms/graphics.h"

namespace {

// Space between a glyph and its caption.
constexpr int kGlyphSpacing = 4;

// The latched look's face: halfway between the face and the highlight, as
// the desktop's dither of the two reads from a distance.
TColor DownFaceColor() {
    // System colours must be resolved to RGB before their channels can be averaged; channels of
    // 192 and 255 give 223.
    const TColor a = ColorToRGB(clBtnFace), b = ColorToRGB(clBtnHighlight);
    return RGBColor((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2,
                    (GetBValue(a) + GetBValue(b)) / 2);
}

// Disabled text is embossed: the highlight copy goes down first, one pixel right and down, so the
// shadow copy lies on top. The clear brush and the changed font colour stay on the canvas, which
// is why both Paint methods set the brush and font again each time.
void DrawCaption(TCanvas& c, int x, int y, const std::string& text, bool enabled) {
    c.Brush()->SetStyle(bsClear);
    if (!enabled) {
        c.Font()->SetColor(clBtnHighlight);
        c.TextOut(x + 1, y + 1, text);
        c.Font()->SetColor(clBtnShadow);
    }
    c.TextOut(x, y, text);
}

} // namespace

// ---- TButton -----------------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TCustomControl(AOwner) {
    // The button raises OnClick itself, on the release inside it.
    SetControlStyle(ControlStyle() - TControlStyle{csClickEvents});
    SetBounds(0, 0, 75, 25);
    SetTabStop(true);
    SetColor(clBtnFace);
}

TButton::~TButton() = default;

// The form's ModalResult is set before the inherited Click, so code that runs from there finds it
// in place and can still change it.
void TButton::Click() {
    if (modalResult_ != mrNone)
        if (TCustomForm* f = ParentForm()) f->SetModalResult(modalResult_);
    TCustomControl::Click();
}

void TButton::Paint() {
    TCanvas* c = Canvas();
    const TRect r = ClientRect();
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(clBtnFace);
    c->FillRect(r);
    if (TGdiDC* dc = c->Handle()) {
        TRect e = r;
        dc->DrawEdge(e, pressed_ ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    }
    c->Font()->Assign(*Font());
    const TSize ts = c->TextExtent(Caption());
    const int d = pressed_ ? 1 : 0;
    // A caption 35 wide on a 75 wide button starts at 20, or at 21 while pressed, so the text
    // moves with the sunken edge.
    DrawCaption(*c, (r.Width() - ts.cx) / 2 + d, (r.Height() - ts.cy) / 2 + d, Caption(),
                Enabled());
    if (Focused()) {
        TRect f = r;
        InflateRect(f, -4, -4);
        c->DrawFocusRect(f);
    }
}

void TButton::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
    if (b == mbLeft && Enabled()) {
        if (CanFocus()) SetFocus();
        pressed_ = tracking_ = true;
        Invalidate();
    }
    TCustomControl::MouseDown(b, s, x, y);
}

// Leaving the button during a press lifts it but keeps tracking_, so coming back presses it again.
// It repaints only when the pointer crosses the border.
void TButton::MouseMove(TShiftState s, int x, int y) {
    if (tracking_) {
        const bool inside = PtInRect(ClientRect(), {x, y});
        if (inside != pressed_) {
            pressed_ = inside;
            Invalidate();
        }
    }
    TCustomControl::MouseMove(s, x, y);
}

void TButton::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
    // Decided before tracking_ is cleared below. Click runs last, so its handlers see a button
    // that is already released, and nothing here touches the button afterwards.
    const bool click = b == mbLeft && tracking_ && PtInRect(ClientRect(), {x, y});
    if (b == mbLeft && tracking_) {
        tracking_ = pressed_ = false;
        Invalidate();
    }
    TCustomControl::MouseUp(b, s, x, y);
    if (click) Click();
}

// Keys click at once and never set pressed_, so there is no pressed look.
void TButton::KeyPress(char& key) {
    if (key == 13 || key == ' ') Click();
    TCustomControl::KeyPress(key);
}

// ---- TSpeedButton ------------------------------------------------------------------

TSpeedButton::TSpeedButton(TComponent* AOwner)
    : TGraphicControl(AOwner), glyph_(std::make_unique<TBitmap>()) {
    // This replaces the inherited style set. It leaves out csClickEvents because MouseUp calls
    // Click itself.
    SetControlStyle(TControlStyle{csCaptureMouse, csDoubleClicks});
    SetBounds(0, 0, 23, 22);
    SetParentColor(false);
    SetColor(clBtnFace);
}

TSpeedButton::~TSpeedButton() = default;

// Null puts a new empty bitmap in place, which keeps glyph_ non-null but ends the life of the one
// an earlier Glyph() call returned. Transparency is switched on after either path.
void TSpeedButton::SetGlyph(const TBitmap* b) {
    if (b)
        glyph_->Assign(*b);
    else
        glyph_ = std::make_unique<TBitmap>();
    glyph_->SetTransparent(true);
    Invalidate();
}

void TSpeedButton::SetGroupIndex(int v) {
    if (v == groupIndex_) return;
    groupIndex_ = v;
    // If this button is already latched, joining a group releases that group's other latched
    // button.
    UpdateExclusive();
}

void TSpeedButton::SetDown(bool v) {
    // Without a group a request to latch becomes a request to release, which the next line drops
    // when the button is already up.
    if (groupIndex_ == 0) v = false;
    if (v == down_) return;
    // The latched button of a group stays latched unless the group may be
    // all up.
    if (down_ && !allowAllUp_) return;
    down_ = v;
    state_ = v ? bsExclusive : bsUp;
    Invalidate();
    if (v) UpdateExclusive();
}

void TSpeedButton::SetAllowAllUp(bool v) {
    if (v == allowAllUp_) return;
    allowAllUp_ = v;
    UpdateExclusive();
}

void TSpeedButton::SetFlat(bool v) {
    if (v == flat_) return;
    flat_ = v;
    Invalidate();
}

// Only siblings under the same parent are reached; without a parent or a group nothing happens.
void TSpeedButton::UpdateExclusive() {
    if (groupIndex_ == 0 || !Parent()) return;
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
        auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
        if (!other || other == this || other->groupIndex_ != groupIndex_) continue;
        // The fields are written directly because SetDown would refuse to release a latched button
        // while allowAllUp_ is off.
        if (down_ && other->down_) {
            other->down_ = false;
            other->state_ = bsUp;
            other->Invalidate();
        }
        // The setting belongs to the whole group, so the button that calls this passes its own
        // value to the others.
        other->allowAllUp_ = allowAllUp_;
    }
}

void TSpeedButton::Click() {
    TGraphicControl::Click();
}

void TSpeedButton::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
    TGraphicControl::MouseDown(b, s, x, y);
    if (b != mbLeft || !Enabled()) return;
    // A latched button keeps its bsExclusive look during the press, but dragging_ is still set so
    // that the release counts.
    if (!down_) {
        state_ = bsDown;
        Invalidate();
    }
    dragging_ = true;
}

void TSpeedButton::MouseMove(TShiftState s, int x, int y) {
    TGraphicControl::MouseMove(s, x, y);
    if (!dragging_) return;
    // The look is worked out afresh on each move: latched stays bsExclusive anywhere, otherwise
    // bsDown inside and bsUp outside.
    TButtonState ns = down_ ? bsExclusive : bsUp;
    if (PtInRect(ClientRect(), {x, y}) && !down_) ns = bsDown;
    if (ns != state_) {
        state_ = ns;
        Invalidate();
    }
}

// A click on an unlatched group button goes from bsDown through SetDown(true) to bsExclusive,
// while a release outside restores the look that down_ calls for. Click comes after the latch has
// changed, so its handlers read the new Down().
void TSpeedButton::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
    TGraphicControl::MouseUp(b, s, x, y);
    if (b != mbLeft || !dragging_) return;
    dragging_ = false;
    const bool click = PtInRect(ClientRect(), {x, y});
    if (groupIndex_ == 0) {
        state_ = bsUp;
        Invalidate();
    } else if (click) {
        SetDown(!down_);
    } else {
        state_ = down_ ? bsExclusive : bsUp;
        Invalidate();
    }
    if (click) Click();
}

// mouseIn_ is kept up to date for all buttons, but only an enabled flat one looks different under
// the mouse and needs a repaint.
void TSpeedButton::MouseEnter() {
    mouseIn_ = true;
    if (flat_ && Enabled()) Invalidate();
    TGraphicControl::MouseEnter();
}

void TSpeedButton::MouseLeave() {
    mouseIn_ = false;
    if (flat_ && Enabled()) Invalidate();
    TGraphicControl::MouseLeave();
}

void TSpeedButton::EnabledChanged() {
    // down_ is untouched by disabling, so a latched button returns to bsExclusive when enabled
    // again.
    state_ = !Enabled() ? bsDisabled : down_ ? bsExclusive : bsUp;
    TGraphicControl::EnabledChanged();
}

void TSpeedButton::DrawGlyph(TCanvas& c, int x, int y) {
    if (Enabled()) {
        glyph_->Draw(&c, Bounds(x, y, glyph_->Width(), glyph_->Height()));
        return;
    }
    // Disabled: the glyph's shape embossed in the shadow and highlight
    // colours.
    const TGdiDib* dib = glyph_->Dib();
    TGdiDC* dc = c.Handle();
    if (!dib || !dc) return;
    // Pixels of the transparent colour are skipped; the mask keeps just the three colour channels
    // for the comparison.
    const TColor key = ColorToRGB(glyph_->TransparentColor()) & 0xFFFFFF;
    // The highlight pass, shifted by one pixel, must come first so that the shadow pass covers it
    // where they overlap.
    for (int pass = 0; pass < 2; ++pass) {
        const TColor col = ColorToRGB(pass == 0 ? clBtnHighlight : clBtnShadow);
        const int d = pass == 0 ? 1 : 0;
        for (int gy = 0; gy < glyph_->Height(); ++gy)
            for (int gx = 0; gx < glyph_->Width(); ++gx)
                if (dib->PixelColor(gx, gy) != key) dc->SetPixel(x + gx + d, y + gy + d, col);
    }
}

void TSpeedButton::Paint() {
    TCanvas* c = Canvas();
    const TRect r = ClientRect();
    const bool pushed = state_ == bsDown || state_ == bsExclusive;
    c->Brush()->SetStyle(bsSolid);
    // A latched button shows the lighter face only at rest; during a press it takes the plain
    // colour.
    c->Brush()->SetColor(state_ == bsExclusive && !dragging_ ? DownFaceColor() : Color());
    c->FillRect(r);
    if (TGdiDC* dc = c->Handle()) {
        TRect e = r;
        if (pushed)
            dc->DrawEdge(e, flat_ ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
        else if (!flat_)
            dc->DrawEdge(e, EDGE_RAISED, BF_RECT);
        else if (mouseIn_ && Enabled())
            dc->DrawEdge(e, BDR_RAISEDINNER, BF_RECT);
    }
    // Glyph and caption side by side, centred together; pushed looks move
    // them one pixel down and right.
    c->Font()->Assign(*Font());
    const bool hasGlyph = !glyph_->Empty();
    const TSize ts = Caption().empty() ? TSize{0, 0} : c->TextExtent(Caption());
    const int gw = hasGlyph ? glyph_->Width() : 0, gh = hasGlyph ? glyph_->Height() : 0;
    // The gap counts only when both parts are present. A 16 wide glyph and a 30 wide caption make
    // 50; on an 80 wide button the glyph starts at 15 and the caption at 35.
    const int total = gw + ts.cx + (hasGlyph && ts.cx > 0 ? kGlyphSpacing : 0);
    const int d = pushed ? 1 : 0;
    int x = (r.Width() - total) / 2 + d;
    if (hasGlyph) {
        DrawGlyph(*c, x, (r.Height() - gh) / 2 + d);
        x += gw + (ts.cx > 0 ? kGlyphSpacing : 0);
    }
    if (ts.cx > 0) DrawCaption(*c, x, (r.Height() - ts.cy) / 2 + d, Caption(), Enabled());
}
