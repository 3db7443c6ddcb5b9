/*
 * Draws a status bar as a row of text panels or as one line of simple text. The bar owns its panel
 * list, the list owns the panels, and both hold a plain pointer back to the bar. Setters change
 * state and invalidate the bar; Paint later reads the state, takes each rectangle from PanelRect
 * and hands it to DrawPanelText. No layout is cached, so a width change moves all later panels at
 * the next paint.
 */
#include "platform/forms/comctrls.h"

#include <algorithm>

#include "common/codepage.h"
#include "common/vl_exception.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/graphics.h"

namespace {
// The widest panel taken from a caller; wider ones are clipped by the bar.
constexpr int kMaxPanelWidth = 1 << 16;
// Pixels between the text and the panel's inner edge, for left and right alignment; centred text
// does not use it.
constexpr int kTextMargin = 2;
} // namespace

// ---- TStatusPanel ----------------------------------------------------------------

void TStatusPanel::Changed() {
    if (owner_) owner_->Invalidate();
}

void TStatusPanel::SetText(const std::string& s) {
    if (s == text_) return;
    text_ = s;
    Changed();
}

void TStatusPanel::SetWidth(int v) {
    // With at most 64 panels of at most 65536 pixels, widths add up to 4194304, well within an
    // int.
    v = std::clamp(v, 0, kMaxPanelWidth);
    if (v == width_) return;
    width_ = v;
    Changed();
}

void TStatusPanel::SetAlignment(TAlignment a) {
    if (a == alignment_) return;
    alignment_ = a;
    Changed();
}

void TStatusPanel::SetBevel(TStatusPanelBevel b) {
    if (b == bevel_) return;
    bevel_ = b;
    Changed();
}

int TStatusPanel::Index() const {
    // The position is searched for rather than stored, so deleting an earlier panel cannot leave
    // it out of date.
    const auto& v = owner_->panels_.items_;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].get() == this) return static_cast<int>(i);
    return -1;
}

// ---- TStatusPanels ---------------------------------------------------------------

TStatusPanel* TStatusPanels::Add() {
    if (Count() >= kMaxPanels) throw EVLException("Too many status bar panels");
    // Panels are held by unique_ptr, so the returned pointer stays valid while the vector grows,
    // until Delete or Clear frees the panel.
    items_.push_back(std::make_unique<TStatusPanel>(owner_));
    owner_->Invalidate();
    return items_.back().get();
}

TStatusPanel* TStatusPanels::Items(int index) const {
    if (index < 0 || index >= Count()) throw EVLException("List index out of bounds");
    return items_[static_cast<size_t>(index)].get();
}

void TStatusPanels::Delete(int index) {
    // Called for its range check: a bad index throws before erase could use it.
    Items(index);
    items_.erase(items_.begin() + index);
    owner_->Invalidate();
}

void TStatusPanels::Clear() {
    items_.clear();
    owner_->Invalidate();
}

// ---- TStatusBar ------------------------------------------------------------------

TStatusBar::TStatusBar(TComponent* AOwner) : TCustomControl(AOwner), panels_(this) {
    SetColor(clBtnFace);
    SetBounds(0, 0, 200, 19);
    SetAlign(alBottom);
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::SetSimplePanel(bool v) {
    if (v == simplePanel_) return;
    simplePanel_ = v;
    Invalidate();
}

void TStatusBar::SetSimpleText(const std::string& s) {
    if (s == simpleText_) return;
    simpleText_ = s;
    // While the panels are showing, the simple text is not on screen and needs no redraw.
    if (simplePanel_) Invalidate();
}

TRect TStatusBar::PanelRect(int index) const {
    const TRect cr = ClientRect();
    if (index < 0 || index >= panels_.Count()) return TRect{};
    // Sums the widths before the panel, stopping at the bar's right edge. In a bar 200 wide,
    // widths 50, 60 and 30 give 0 to 50, 50 to 110 and 110 to 200, the last ignoring its own
    // width. Widths 150, 100 and 50 leave the third panel empty at 200.
    int x = 0;
    for (int i = 0; i < index; ++i) x = std::min(x + panels_.Items(i)->Width(), cr.Right);
    const int right = index == panels_.Count() - 1
                          ? cr.Right
                          : std::min(x + panels_.Items(index)->Width(), cr.Right);
    return TRect{x, cr.Top, right, cr.Bottom};
}

void TStatusBar::DrawPanelText(TCanvas& c, TRect r, const std::string& text, TAlignment a,
                               TStatusPanelBevel bevel) {
    if (r.Width() <= 0) return;
    if (bevel != pbNone) {
        const bool raised = bevel == pbRaised;
        Frame3D(&c, r, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight,
                1);
    } else {
        // A panel without a bevel still gives up one pixel on each side, so a width of 50 leaves
        // 48.
        InflateRect(r, -1, -1);
    }
    if (text.empty() || r.Width() <= 0) return;
    const TSize ts = c.TextExtent(text);
    // For r from 1 to 99 and text 40 wide, x is 3 when left aligned, 1 + (98 - 40) / 2 = 30 when
    // centred, and 99 - 2 - 40 = 57 when right aligned.
    int x = r.Left + kTextMargin;
    if (a == taCenter) x = r.Left + (r.Width() - ts.cx) / 2;
    if (a == taRightJustify) x = r.Right - kTextMargin - ts.cx;
    c.Brush()->SetStyle(bsClear);
    // Text too long for its panel stops at the panel's edge.
    c.TextRect(r, x, r.Top + (r.Height() - ts.cy) / 2, AnsiToWide(text));
}

void TStatusBar::Paint() {
    TCanvas* c = Canvas();
    const TRect cr = ClientRect();
    // DrawPanelText leaves the brush clear, so it must be made solid again before the background
    // is filled.
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(Color());
    c->FillRect(cr);
    // The canvas needs the bar's font before DrawPanelText measures any text.
    c->Font()->Assign(*Font());
    // The panels sit one pixel below the bar's top edge, as the desktop's
    // bar leaves a gap above them.
    if (simplePanel_) {
        DrawPanelText(*c, TRect{0, cr.Top + 1, cr.Right, cr.Bottom}, simpleText_, taLeftJustify,
                      pbLowered);
        return;
    }
    for (int i = 0; i < panels_.Count(); ++i) {
        TRect r = PanelRect(i);
        r.Top += 1;
        // Two pixels between neighbouring panels.
        if (i < panels_.Count() - 1) r.Right = std::max(r.Left, r.Right - 2);
        const TStatusPanel* p = panels_.Items(i);
        DrawPanelText(*c, r, p->Text(), p->Alignment(), p->Bevel());
    }
}
