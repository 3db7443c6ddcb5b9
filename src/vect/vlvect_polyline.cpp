// Polylines and angles drawn and edited with the mouse: creation states 8
// (a polyline, built from clicks or one freehand stroke) and 9 (an angle,
// from three clicks), which last across several presses, and miEditPolyline,
// which moves, inserts and removes the vertices of the one selected
// polyline. The press, move and release code of the layer calls in here at
// its fixed points.
//
// While a polyline is being created its frame is the image coordinates of
// its layer (every point added keeps frame and box equal). Vertex editing
// works on the frame as stored, so on a stretched polyline a vertex moves by
// the stretch of the box.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/vl_math.h"
#include "platform/forms/graphics.h"
#include "platform/forms/winapi.h"
#include "vect/vlvect.h"
#include "vect/vlvect_hittest.h"

namespace {

// The line band of the layer's rubber bands (DrawBand).
constexpr int kLineBand = 1;

int ClampCoord(int64_t v) {
    return int(std::clamp<int64_t>(v, -(int64_t(INT32_MAX) - 1), int64_t(INT32_MAX) - 1));
}

// The empty box a new polyline or angle starts from: the first point makes
// it that point.
void SetEmptyBox(TVLVObjectRecord& r) {
    r.X1 = r.Y1 = 1000000;
    r.X2 = r.Y2 = -1000000;
}

} // namespace

// --- hit testing on the drawn vertices ---

const TVLVObjectRecord* TVelloraVect::SelectedPolyline() const {
    if (selection_.size() != 1 || !IsLiveHandle(selection_.front())) return nullptr;
    const TVLVObjectRecord* r = heap_[selection_.front()].get();
    return r->Kind == vlkPolyline ? r : nullptr;
}

int TVelloraVect::VertexAtPoint(int X, int Y) const {
    const TVLVObjectRecord* r = SelectedPolyline();
    if (!r) return -1;
    const std::vector<TPoint>& c = r->PolylineScreenCache;
    for (size_t i = 0; i < c.size(); ++i)
        if (std::llabs(int64_t(X) - c[i].X) <= 3 && std::llabs(int64_t(Y) - c[i].Y) <= 3)
            return int(i);
    return -1;
}

int TVelloraVect::SegmentAtPoint(int X, int Y) const {
    const TVLVObjectRecord* r = SelectedPolyline();
    if (!r) return -1;
    const std::vector<TPoint>& c = r->PolylineScreenCache;
    const int n = int(c.size());
    for (int i = 0; i + 1 < n; ++i)
        if (VLVSegmentDistance(X, Y, c[i].X, c[i].Y, c[i + 1].X, c[i + 1].Y) < 1.5) return i;
    if (r->PolylineClosed && n > 1 &&
        VLVSegmentDistance(X, Y, c[n - 1].X, c[n - 1].Y, c[0].X, c[0].Y) < 1.5)
        return n - 1;
    return -1;
}

// --- polylines ---

void TVelloraVect::FinishPolyline(int32_t hobj) {
    TVLVObjectRecord& r = ObjRecord(hobj);
    bool close = PolylineClosing == vlpcAlways;
    if (PolylineClosing == vlpcNearEnds && r.PolylinePointCount() >= 2) {
        const TPoint a = MapPolylinePoint(r, r.PolylinePoints.front());
        const TPoint b = MapPolylinePoint(r, r.PolylinePoints.back());
        close = std::llabs(int64_t(a.X) - b.X) <= 4 && std::llabs(int64_t(a.Y) - b.Y) <= 4;
    }
    if (!close) return;
    r.PolylineClosed = true;
    RepaintUnless(hobj);
}

void TVelloraVect::PolylineCreationPress(TShiftState Shift, int X, int Y) {
    if (creation_ != vlkPolyline || !IsLiveHandle(creatingPolyline_)) {
        creation_ = vlkPolyline;
        TVLVObjectRecord& t = template_;
        ClearPolylinePoints(t);
        SetObjKind(VLV_TEMPLATE_OBJECT, vlkPolyline);
        SetEmptyBox(t);
        SetChangedMark(true);
        const int32_t h = AddNewObject(false);
        creatingPolyline_ = h;
        polyLast_ = TPoint(X, Y);
        const int L = heap_[h]->Layer;
        AddPolylinePoint(h, WindowToObjectX(L, X), WindowToObjectY(L, Y));
        DeselectAllObjs();
        Update();
    } else {
        if (Constrained(Shift)) {
            // The point snaps to the last one, and the rubber line starts
            // from where it went.
            VLVSnapToAngle(polyLast_.X, polyLast_.Y, X, Y);
            pressPoint_ = TPoint(X, Y);
        }
        const int32_t h = creatingPolyline_;
        polyLast_ = TPoint(X, Y);
        const int L = heap_[h]->Layer;
        // The second press of a double click at the same place adds
        // nothing: the point equals the last one.
        AddPolylinePoint(h, WindowToObjectX(L, X), WindowToObjectY(L, Y));
        if (Shift.Contains(ssDouble) && PolylineEndMode == vlpeDoubleClick) {
            EndPolylineInProgress();
            // The double click's release must not count as a change of its own.
            SetChangedMark(false);
        }
        Update();
    }
    bandP_ = bandE_ = polyLast_;
}

// Ends the polyline being created by a double click or Esc: closed by the
// closing rule, selected and announced.
void TVelloraVect::EndPolylineInProgress() {
    const int32_t h = creatingPolyline_;
    creation_ = 0;
    creatingPolyline_ = -1;
    if (!IsLiveHandle(h)) return;
    TVLVObjectRecord& r = *heap_[h];
    template_.X1 = r.X1;
    template_.Y1 = r.Y1;
    template_.X2 = r.X2;
    template_.Y2 = r.Y2;
    FinishPolyline(h);
    SelectObj(h, false);
    DoVectorialChanged();
    DoNewObject(h);
}

void TVelloraVect::FinishCreatedPolyline() {
    // The release of a vlpeOnRelease stroke: the caller selects and
    // announces the polyline.
    const int32_t h = creatingPolyline_;
    creatingPolyline_ = -1;
    if (!IsLiveHandle(h)) return;
    const TVLVObjectRecord& r = *heap_[h];
    template_.X1 = r.X1;
    template_.Y1 = r.Y1;
    template_.X2 = r.X2;
    template_.Y2 = r.Y2;
    FinishPolyline(h);
}

// The still release of a vlpeOnRelease stroke with miUnStampMode. The press
// began the polyline; a click that never moved left it a single point, and
// such a click creates nothing, so it goes again, unannounced, and the press
// counts as no change. A stroke that moved and came back to where it began
// has points to keep: it ends as any stroke does. True when the polyline was
// taken away (or is gone already).
bool TVelloraVect::DiscardClickPolyline() {
    const int32_t h = creatingPolyline_;
    if (IsLiveHandle(h) && heap_[h]->PolylinePointCount() >= 2) return false;
    creatingPolyline_ = -1;
    if (IsLiveHandle(h)) {
        RemoveOneObject(h, false);
        SetChangedMark(false);
        Update();
    }
    return true;
}

bool TVelloraVect::EndPolylineByKey() {
    if (creation_ != vlkPolyline) return false;
    EndPolylineInProgress();
    Update();
    return true;
}

// --- angles ---

void TVelloraVect::AnglePress(TShiftState Shift, int X, int Y) {
    if (creation_ != vlkAngle || !IsLiveHandle(creatingAngle_)) {
        SetChangedMark(true);
        creation_ = vlkAngle;
        TVLVObjectRecord& t = template_;
        SetObjKind(VLV_TEMPLATE_OBJECT, vlkAngle);
        t.AnglePoints[0] = TPoint(WindowToObjectX(t.Layer, X), WindowToObjectY(t.Layer, Y));
        t.AnglePoints[1] = t.AnglePoints[2] = TPoint(VLV_POINT_NOT_SET, VLV_POINT_NOT_SET);
        SetEmptyBox(t);
        creatingAngle_ = AddNewObject(false);
        DeselectAllObjs();
        Update();
        return;
    }
    const int32_t h = creatingAngle_;
    TVLVObjectRecord& r = *heap_[h];
    TPoint q(WindowToObjectX(r.Layer, X), WindowToObjectY(r.Layer, Y));
    if (r.AnglePoints[1].X == VLV_POINT_NOT_SET) {
        if (Constrained(Shift)) {
            VLVSnapToAngle(r.AnglePoints[0].X, r.AnglePoints[0].Y, q.X, q.Y);
            pressPoint_ = TPoint(ObjectToWindowX(r.Layer, q.X), ObjectToWindowY(r.Layer, q.Y));
        }
        r.AnglePoints[1] = q;
        Update();
        return;
    }
    if (Constrained(Shift)) VLVSnapToAngle(r.AnglePoints[1].X, r.AnglePoints[1].Y, q.X, q.Y);
    r.AnglePoints[2] = q;
    // The box is centred on the vertex and reaches as far as the arms'
    // larger coordinates.
    const TPoint V = r.AnglePoints[1];
    const int64_t hx = std::llabs(int64_t(V.X) - std::max(r.AnglePoints[0].X, q.X));
    const int64_t hy = std::llabs(int64_t(V.Y) - std::max(r.AnglePoints[0].Y, q.Y));
    r.X1 = ClampCoord(V.X - hx);
    r.Y1 = ClampCoord(V.Y - hy);
    r.X2 = ClampCoord(V.X + hx);
    r.Y2 = ClampCoord(V.Y + hy);
    template_.X1 = r.X1;
    template_.Y1 = r.Y1;
    template_.X2 = r.X2;
    template_.Y2 = r.Y2;
    creation_ = 0;
    creatingAngle_ = -1;
    SelectObj(h, false);
    DoVectorialChanged();
    DoNewObject(h);
    Update();
}

void TVelloraVect::DrawAnglePreview(TVLBitmap* Buffer) {
    if (!Buffer || creation_ != vlkAngle || !IsLiveHandle(creatingAngle_)) return;
    TVLVObjectRecord& r = *heap_[creatingAngle_];
    int unset = -1;
    for (int i = 0; i < 3 && unset < 0; ++i)
        if (r.AnglePoints[i].X == VLV_POINT_NOT_SET) unset = i;
    if (unset < 0) return;
    // The angle as the next press would make it: its first unset point at
    // the mouse.
    r.AnglePoints[unset] =
        TPoint(WindowToObjectX(r.Layer, bandE_.X), WindowToObjectY(r.Layer, bandE_.Y));
    struct Restore {
        TPoint& p;
        ~Restore() { p = TPoint(VLV_POINT_NOT_SET, VLV_POINT_NOT_SET); }
    } restore{r.AnglePoints[unset]};
    DrawObject(r, creatingAngle_, false, true, -1, false, 1, true, false, Buffer);
}

// --- the press and the moves of the creation states ---

bool TVelloraVect::PolylinePress(TShiftState Shift, int X, int Y, int Xc, int Yc) {
    const TVLMouseInteractVt vt = mouseInteractVt_;
    hitSegment_ = -1;
    if (!PolylinePointsOutside) {
        X = Xc;
        Y = Yc;
    }
    if (vt.Contains(miPutPolyLine)) {
        PolylineCreationPress(Shift, X, Y);
        return true;
    }
    if (vt.Contains(miPutAngle)) {
        if (Shift.Contains(ssDouble)) return false;
        AnglePress(Shift, X, Y);
        return true;
    }
    if (vt.Contains(miEditPolyline)) {
        grabbedVertex_ = VertexAtPoint(X, Y);
        hitSegment_ = grabbedVertex_ < 0 ? SegmentAtPoint(X, Y) : -1;
        bandE_ = TPoint(X, Y);
        return true;
    }
    return false;
}

void TVelloraVect::PolylineDrag(TShiftState Shift, int X, int Y) {
    if (creation_ == vlkAngle) {
        // With the button held the preview follows the mouse unsnapped.
        AutoScrollView();
        bandE_ = TPoint(X, Y);
        Update();
        Repaint();
        return;
    }
    if (creation_ != vlkPolyline || !IsLiveHandle(creatingPolyline_)) return;
    (void)Shift;
    // Freehand: every position the mouse passes through becomes a point.
    if (!PolylinePointsOutside) lastMouse_ = TPoint(X, Y);
    const int L = heap_[creatingPolyline_]->Layer;
    AddPolylinePoint(creatingPolyline_, WindowToObjectX(L, lastMouse_.X),
                     WindowToObjectY(L, lastMouse_.Y));
    polyLast_ = lastMouse_;
    bandP_ = bandE_ = polyLast_;
    Update();
    Repaint();
}

void TVelloraVect::PolylinePreview(TShiftState Shift, int X, int Y) {
    if (creation_ == vlkAngle) {
        AutoScrollView();
        TPoint e(X, Y);
        if (Constrained(Shift)) VLVSnapToAngle(pressPoint_.X, pressPoint_.Y, e.X, e.Y);
        bandE_ = e;
        Update();
        Repaint();
        return;
    }
    if (creation_ != vlkPolyline) return;
    EraseBand();
    AutoScrollView();
    TPoint e = lastMouse_;
    if (Constrained(Shift)) VLVSnapToAngle(polyLast_.X, polyLast_.Y, e.X, e.Y);
    pressPoint_ = polyLast_;
    bandP_ = polyLast_;
    bandE_ = e;
    DrawBand(kLineBand);
}

// --- vertex editing ---

void TVelloraVect::EditPolylineDrag(TShiftState, int X, int Y) {
    // Any move makes the release a drag rather than a click.
    bandE_ = TPoint(X, Y);
    if (grabbedVertex_ < 0 || !SelectedPolyline()) return;
    TVLVObjectRecord& r = *heap_[selection_.front()];
    if (grabbedVertex_ >= r.PolylinePointCount()) return;
    AutoScrollView();
    const double zx = ZoomX() > 0 ? ZoomX() : 100, zy = ZoomY() > 0 ? ZoomY() : 100;
    const int64_t tx = Trunc64((double(X) - pressPoint_.X) * 100.0 / zx);
    const int64_t ty = Trunc64((double(Y) - pressPoint_.Y) * 100.0 / zy);
    const int64_t dx = tx - accX_, dy = ty - accY_;
    accX_ = tx;
    accY_ = ty;
    // The window area of the box, with room for pens and marks.
    auto area = [&]() {
        const int64_t l = std::min(r.X1, r.X2) - 8, t = std::min(r.Y1, r.Y2) - 8;
        const int64_t rt = std::max(r.X1, r.X2) + 9, b = std::max(r.Y1, r.Y2) + 9;
        return NormalizeRect(TRect(
            ObjectToWindowX(r.Layer, ClampCoord(l)), ObjectToWindowY(r.Layer, ClampCoord(t)),
            ObjectToWindowX(r.Layer, ClampCoord(rt)), ObjectToWindowY(r.Layer, ClampCoord(b))));
    };
    const TRect before = area();
    TPoint& p = r.PolylinePoints[size_t(grabbedVertex_)];
    p = TPoint(ClampCoord(p.X + dx), ClampCoord(p.Y + dy));
    NormalizePolyline(r);
    TRect both;
    UnionRect(both, before, area());
    InvalidateRect(both);
}

void TVelloraVect::EditPolylineCursor(int X, int Y) {
    if (VertexAtPoint(X, Y) >= 0) {
        const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
        SetTemporaryCursor(ctrl ? crVLViewDefaultSub : crVLMove, false);
    } else if (SegmentAtPoint(X, Y) >= 0) {
        SetTemporaryCursor(crVLViewDefaultAdd, false);
    } else {
        RestoreCursor();
    }
}

void TVelloraVect::EditPolylineRelease(TShiftState Shift, int X, int Y) {
    const int vertex = grabbedVertex_, segment = hitSegment_;
    grabbedVertex_ = hitSegment_ = -1;
    if (selection_.size() != 1 || !IsLiveHandle(selection_.front())) return;
    TVLVObjectRecord& r = *heap_[selection_.front()];
    if (r.Kind != vlkPolyline) return;
    const int n = r.PolylinePointCount();
    if (vertex >= 0 && Shift.Contains(ssCtrl) && n > 2 && vertex < n) {
        r.PolylinePoints.erase(r.PolylinePoints.begin() + vertex);
        NormalizePolyline(r);
    }
    if (segment >= 0 && segment < n) {
        // The release point mapped back into the polyline's own frame. A box
        // or frame without width (or height) has no scale on that axis: a
        // frame of one column maps one to one, and a box of one column
        // keeps every point on it, so the new point takes the frame's.
        const TRect& f = r.PolylineBounds;
        const int bx = WindowToObjectX(r.Layer, X), by = WindowToObjectY(r.Layer, Y);
        auto back = [](int b, int x1, int x2, int f1, int f2) -> int {
            const double s = f2 == f1 ? 1.0 : (double(x2) - x1) / (double(f2) - f1);
            if (s == 0) return f1;
            const int64_t p = f1 + Round64((double(b) - x1) / s);
            // The point lies on a segment, so inside the frame; rounding
            // must not push it out and grow the box.
            return ClampCoord(std::clamp<int64_t>(p, std::min(f1, f2), std::max(f1, f2)));
        };
        const TPoint p(back(bx, r.X1, r.X2, f.Left, f.Right),
                       back(by, r.Y1, r.Y2, f.Top, f.Bottom));
        r.PolylinePoints.insert(r.PolylinePoints.begin() + (segment + 1), p);
        r.PolylineCapacity = std::max(r.PolylineCapacity, r.PolylinePointCount());
    }
}

// --- the vertex marks ---

void TVelloraVect::DrawPolylineVertexMarks(TVLBitmap* Buffer) {
    if (!Buffer) return;
    const TVLVObjectRecord* r = SelectedPolyline();
    if (!r) return;
    TCanvas* c = Buffer->Canvas();
    if (!c) return;
    c->Pen()->SetColor(clBlack);
    c->Pen()->SetStyle(psSolid);
    c->Pen()->SetMode(pmCopy);
    c->Pen()->SetWidth(1);
    c->Brush()->SetColor(clRed);
    c->Brush()->SetStyle(bsSolid);
    for (const TPoint& p : r->PolylineScreenCache) c->Ellipse(p.X - 3, p.Y - 3, p.X + 3, p.Y + 3);
}
