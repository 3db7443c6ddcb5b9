// The framework's standard cursors, drawn here as small images, and the
// store of named cursor resources.
#include <cmath>
#include <map>
#include <memory>

#include "platform/forms/forms.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Drawing board for one cursor: each pixel starts at 0, the mark of a point nothing has drawn on,
// later calls paint over earlier ones, and the caller copies img out at the end.
struct TPainter {
    TVLCursorImage img;
    TPainter(int w, int h, int hx, int hy) {
        img.Width = w;
        img.Height = h;
        img.HotX = hx;
        img.HotY = hy;
        img.Pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    }
    // Points outside the image are dropped, so a line or halo may run past an edge without a check
    // by the caller.
    void Set(int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < img.Width && y < img.Height)
            img.Pixels[static_cast<size_t>(y) * static_cast<size_t>(img.Width) +
                       static_cast<size_t>(x)] = c;
    }
    // A line with a white halo, so the cursor shows on any background.
    void Line(int x0, int y0, int x1, int y1, uint32_t c, bool halo = true) {
        // The longer span sets the step count, which leaves no gaps: from (4,0) to (0,4) n is 4,
        // and i = 1 lands on (3,1). When both ends are equal n is 0, and the tests below avoid
        // dividing by it.
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        // Pass 0 lays the halo and pass 1 the colour on top of it; without a halo only pass 1
        // runs.
        for (int pass = halo ? 0 : 1; pass < 2; ++pass)
            for (int i = 0; i <= n; ++i) {
                const int x = n ? x0 + (x1 - x0) * i / n : x0;
                const int y = n ? y0 + (y1 - y0) * i / n : y0;
                if (pass == 0) {
                    // Only pixels still at 0 turn white, which keeps strokes drawn earlier intact
                    // where a later line crosses them.
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if (Get(x + dx, y + dy) == 0) Set(x + dx, y + dy, kWhite);
                } else {
                    Set(x, y, c);
                }
            }
    }
    // Outside the image the answer is 1 rather than 0, so the halo test takes such a point as
    // already painted.
    uint32_t Get(int x, int y) const {
        if (x < 0 || y < 0 || x >= img.Width || y >= img.Height) return 1;
        return img.Pixels[static_cast<size_t>(y) * static_cast<size_t>(img.Width) +
                          static_cast<size_t>(x)];
    }
    // The right and bottom edges are exclusive: l = 4 and r = 7 fill columns 4 to 6.
    void Rect(int l, int t, int r, int b, uint32_t c) {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) Set(x, y, c);
    }
};

TVLCursorImage Arrow() {
    // The classic 12 x 19 arrow: black outline, white inside.
    static const char* rows[] = {
        "X",         "XX",        "X.X",        "X..X",        "X...X",    "X....X",   "X.....X",
        "X......X",  "X.......X", "X........X", "X.....XXXXX", "X..X..X",  "X.X X..X", "XX  X..X",
        "X    X..X", "     X..X", "      X..X", "      X..X",  "       XX"};
    TPainter p(12, 19, 0, 0);
    for (int y = 0; y < 19; ++y)
        for (int x = 0; rows[y][x]; ++x)
            if (rows[y][x] == 'X')
                p.Set(x, y, kBlack);
            else if (rows[y][x] == '.')
                p.Set(x, y, kWhite);
    return p.img;
}

// Draws a fresh image on each call; StandardCursor keeps the result. Ids with no case of their
// own, crArrow among them, get the arrow.
TVLCursorImage Make(TCursor id) {
    switch (id) {
    case crIBeam: {
        TPainter p(9, 17, 4, 8);
        p.Line(1, 0, 3, 0, kBlack);
        p.Line(5, 0, 7, 0, kBlack);
        p.Line(4, 1, 4, 15, kBlack);
        p.Line(1, 16, 3, 16, kBlack);
        p.Line(5, 16, 7, 16, kBlack);
        return p.img;
    }
    case crCross: {
        TPainter p(19, 19, 9, 9);
        p.Line(9, 0, 9, 18, kBlack);
        p.Line(0, 9, 18, 9, kBlack);
        return p.img;
    }
    case crHourGlass:
    case crSQLWait:
    case crAppStart: {
        TPainter p(13, 19, 6, 9);
        p.Rect(1, 2, 12, 17, 0);
        for (int y = 2; y <= 16; ++y) {
            // Half the row's width: 5 at y = 2, 0 at the waist y = 9, and 5 again at y = 16. For y
            // = 5 it is 5 - 15 / 7 = 3, so the row spans columns 3 to 9.
            const int half = y <= 9 ? 5 - (y - 2) * 5 / 7 : (y - 9) * 5 / 7;
            p.Line(6 - half, y, 6 + half, y, y < 6 || y > 13 ? kBlack : kWhite, false);
        }
        p.Line(0, 0, 12, 0, kBlack, false);
        p.Line(0, 1, 12, 1, kBlack, false);
        p.Line(0, 17, 12, 17, kBlack, false);
        p.Line(0, 18, 12, 18, kBlack, false);
        return p.img;
    }
    case crDrag:
    case crMultiDrag: {
        TVLCursorImage a = Arrow();
        TPainter p(20, 24, 0, 0);
        // The arrow goes in first because the box painted next covers the end of its tail, from
        // column 8 and row 16 on.
        for (int y = 0; y < a.Height; ++y)
            for (int x = 0; x < a.Width; ++x)
                p.Set(x, y, a.Pixels[static_cast<size_t>(y * a.Width + x)]);
        p.Rect(8, 16, 19, 23, kWhite);
        p.Line(8, 16, 18, 16, kBlack, false);
        p.Line(8, 22, 18, 22, kBlack, false);
        p.Line(8, 16, 8, 22, kBlack, false);
        p.Line(18, 16, 18, 22, kBlack, false);
        return p.img;
    }
    case crNoDrop:
    case crNo: {
        TPainter p(19, 19, 9, 9);
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 19; ++x) {
                // Distance from the centre (9,9): (9,0) is 9.0 away and black, (9,3) is 6.0 away
                // and white, and the corner (0,0), at about 12.7, stays 0.
                const double d = std::hypot(x - 9.0, y - 9.0);
                if (d <= 9.0 && d >= 6.5)
                    p.Set(x, y, kBlack);
                else if (d < 6.5)
                    p.Set(x, y, kWhite);
            }
        p.Line(4, 4, 14, 14, kBlack, false);
        p.Line(5, 4, 14, 13, kBlack, false);
        return p.img;
    }
    case crSizeNS:
    case crVSplit: {
        TPainter p(9, 19, 4, 9);
        p.Line(4, 0, 4, 18, kBlack);
        p.Line(4, 0, 0, 4, kBlack);
        p.Line(4, 0, 8, 4, kBlack);
        p.Line(4, 18, 0, 14, kBlack);
        p.Line(4, 18, 8, 14, kBlack);
        return p.img;
    }
    case crSizeWE:
    case crHSplit: {
        TPainter p(19, 9, 9, 4);
        p.Line(0, 4, 18, 4, kBlack);
        p.Line(0, 4, 4, 0, kBlack);
        p.Line(0, 4, 4, 8, kBlack);
        p.Line(18, 4, 14, 0, kBlack);
        p.Line(18, 4, 14, 8, kBlack);
        return p.img;
    }
    case crSizeNWSE: {
        TPainter p(15, 15, 7, 7);
        p.Line(0, 0, 14, 14, kBlack);
        p.Line(0, 0, 5, 0, kBlack);
        p.Line(0, 0, 0, 5, kBlack);
        p.Line(14, 14, 9, 14, kBlack);
        p.Line(14, 14, 14, 9, kBlack);
        return p.img;
    }
    case crSizeNESW: {
        TPainter p(15, 15, 7, 7);
        p.Line(14, 0, 0, 14, kBlack);
        p.Line(14, 0, 9, 0, kBlack);
        p.Line(14, 0, 14, 5, kBlack);
        p.Line(0, 14, 5, 14, kBlack);
        p.Line(0, 14, 0, 9, kBlack);
        return p.img;
    }
    case crSizeAll: {
        TPainter p(19, 19, 9, 9);
        p.Line(9, 0, 9, 18, kBlack);
        p.Line(0, 9, 18, 9, kBlack);
        p.Line(9, 0, 6, 3, kBlack);
        p.Line(9, 0, 12, 3, kBlack);
        p.Line(9, 18, 6, 15, kBlack);
        p.Line(9, 18, 12, 15, kBlack);
        p.Line(0, 9, 3, 6, kBlack);
        p.Line(0, 9, 3, 12, kBlack);
        p.Line(18, 9, 15, 6, kBlack);
        p.Line(18, 9, 15, 12, kBlack);
        return p.img;
    }
    case crUpArrow: {
        TPainter p(9, 17, 4, 0);
        p.Line(4, 0, 4, 16, kBlack);
        p.Line(4, 0, 0, 4, kBlack);
        p.Line(4, 0, 8, 4, kBlack);
        return p.img;
    }
    case crHandPoint: {
        // The hot spot is the fingertip, midway between the sides at columns 4 and 6. The white
        // fills come before the outline, which is drawn over their edges.
        TPainter p(16, 20, 5, 0);
        p.Rect(4, 0, 7, 10, kWhite);
        p.Rect(2, 9, 14, 19, kWhite);
        p.Line(4, 0, 4, 9, kBlack, false);
        p.Line(6, 0, 6, 9, kBlack, false);
        p.Line(4, 0, 6, 0, kBlack, false);
        p.Line(2, 9, 2, 19, kBlack, false);
        p.Line(13, 9, 13, 19, kBlack, false);
        p.Line(2, 9, 13, 9, kBlack, false);
        p.Line(2, 19, 13, 19, kBlack, false);
        return p.img;
    }
    default:
        return Arrow();
    }
}

std::map<std::string, std::unique_ptr<TVLCursorImage>>& Resources() {
    // The map is allocated once and not deleted, so handles into it stay usable while other
    // statics are destroyed at exit.
    static auto* m = new std::map<std::string, std::unique_ptr<TVLCursorImage>>();
    return *m;
}

} // namespace

// Returns a pointer owned by the cache, drawn on the first request and the same for each later
// one; callers must not free it.
HCURSOR StandardCursor(TCursor id) {
    static auto* cache = new std::map<TCursor, std::unique_ptr<TVLCursorImage>>();
    if (id == crDefault) id = crArrow;
    if (id == crNone) {
        // Hiding the cursor takes an image of one pixel with value 0, so crNone too yields a
        // non-null handle.
        auto& e = (*cache)[crNone];
        if (!e) {
            e = std::make_unique<TVLCursorImage>();
            e->Width = e->Height = 1;
            e->Pixels.assign(1, 0);
        }
        return e.get();
    }
    // An id outside the range from crSizeAll to crDefault shares the arrow's entry and adds
    // nothing to the cache.
    if (id > crDefault || id < crSizeAll) id = crArrow;
    auto& e = (*cache)[id];
    if (!e) e = std::make_unique<TVLCursorImage>(Make(id));
    return e.get();
}

void RegisterCursorResource(const std::string& name, TVLCursorImage image) {
    auto& slot = Resources()[name];
    // Handles already given out stay valid: the image is replaced in place.
    if (slot)
        *slot = std::move(image);
    else
        slot = std::make_unique<TVLCursorImage>(std::move(image));
}

HCURSOR LoadCursorResource(const std::string& name) {
    // Unlike operator[], find adds no empty entry for an unknown name; the caller gets null.
    auto it = Resources().find(name);
    return it == Resources().end() ? nullptr : it->second.get();
}

void VLFillStandardCursors(std::vector<std::pair<TCursor, HCURSOR>>& table) {
    for (TCursor id = crNone; id >= crSizeAll; --id) table.emplace_back(id, StandardCursor(id));
    table.emplace_back(crDefault, StandardCursor(crArrow));
}
