// vltool objects FILE.vlv|FILE.all: prints the objects of a saved vector
// layer as JSON, so scripts and tests can check what was drawn.

#include <cstdio>
#include <iostream>
#include <sstream>

#include "common/codepage.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "tools/tools_objects.h"
#include "tools/vltool.h"
#include "vect/vlvect.h"

namespace {

// The kind enumeration's names without their prefix, lower case.
const char* KindName(TVLVObjectKind k) {
    switch (k) {
    case vlkLine:
        return "line";
    case vlkBox:
        return "box";
    case vlkEllipse:
        return "ellipse";
    case vlkArc:
        return "arc";
    case vlkBitmap:
        return "bitmap";
    case vlkText:
        return "text";
    case vlkRuler:
        return "ruler";
    case vlkPolyline:
        return "polyline";
    case vlkAngle:
        return "angle";
    case vlkMemo:
        return "memo";
    case vlkLineLabel:
        return "linelabel";
    case vlkExtended:
        return "extended";
    default:
        return "none";
    }
}

// The framework's pen and brush style names; a code the framework lacks
// (a stream may hold any byte) is printed as its number.
std::string PenStyleName(uint8_t s) {
    static const char* names[] = {"solid", "dash",        "dot",       "dashdot",  "dashdotdot",
                                  "clear", "insideframe", "userstyle", "alternate"};
    return s < std::size(names) ? names[s] : std::to_string(s);
}

std::string BrushStyleName(uint8_t s) {
    static const char* names[] = {"solid",     "clear",     "horizontal", "vertical",
                                  "fdiagonal", "bdiagonal", "cross",      "diagcross"};
    return s < std::size(names) ? names[s] : std::to_string(s);
}

std::string ColorText(TColor c) {
    if (c == clNone) return "none";
    const TColor rgb = ColorToRGB(c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
    return buf;
}

// A JSON string of UTF-8 text: quotes, backslashes and control characters
// escaped; everything else as it is (the conversion from UTF-16 has already
// replaced lone surrogates).
std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string PointJson(TPoint p) {
    return "[" + std::to_string(p.X) + ", " + std::to_string(p.Y) + "]";
}

void PrintObject(std::ostringstream& o, const TVelloraVect& v, int32_t h) {
    const TVLVObjectRecord& r = v.ObjRecord(h);
    o << "  {\"handle\": " << h << ", \"kind\": \"" << KindName(r.Kind) << "\", \"x1\": " << r.X1
      << ", \"y1\": " << r.Y1 << ", \"x2\": " << r.X2 << ", \"y2\": " << r.Y2;
    if (r.Kind == vlkPolyline) {
        o << ", \"closed\": " << (r.PolylineClosed ? "true" : "false") << ", \"points\": [";
        for (int32_t i = 0; i < r.PolylinePointCount(); ++i)
            o << (i ? ", " : "") << PointJson(v.ObjPolylinePoints(h, i));
        o << "]";
    } else if (r.Kind == vlkAngle) {
        // Points not placed yet (an angle still being drawn) are left out.
        o << ", \"points\": [";
        bool first = true;
        for (const TPoint& p : r.AnglePoints) {
            if (p.X == VLV_POINT_NOT_SET) continue;
            o << (first ? "" : ", ") << PointJson(p);
            first = false;
        }
        o << "]";
    }
    o << ", \"text\": ";
    if (r.Text)
        o << JsonString(WideToUtf8(*r.Text));
    else
        o << "null";
    o << ", \"pen_color\": \"" << ColorText(r.PenColor) << "\", \"pen_width\": " << r.PenWidth
      << ", \"pen_style\": \"" << PenStyleName(r.PenStyle) << "\", \"brush_color\": \""
      << ColorText(r.BrushColor) << "\", \"brush_style\": \"" << BrushStyleName(r.BrushStyle)
      << "\", \"group\": " << r.Group << ", \"layer\": " << r.Layer << "}";
}

int RunObjects(TVLToolArgs& args) {
    args.Describe("FILE.vlv|FILE.all");
    const std::string in = args.Positional(0, "FILE");
    args.Finish();

    const bool all = VLToolIsAllObjectFile(in);

    TVLHeadless::Use();
    TForm form(nullptr);
    auto* view = new TVelloraVect(&form);
    view->SetParent(&form);
    // The whole text goes out at once, after the file was read in full, so
    // a refused file prints nothing on stdout.
    std::ostringstream o;
    try {
        {
            TVLToolTimer timer(args);
            VLToolLoadObjectFile(*view, in, all);
        }
        o << "[";
        bool first = true;
        for (int32_t h : view->ObjectList()) {
            o << (first ? "\n" : ",\n");
            PrintObject(o, *view, h);
            first = false;
        }
        o << (first ? "]\n" : "\n]\n");
    } catch (const EVLToolImage&) {
        throw;
    } catch (const EVLException& e) {
        throw EVLToolImage(std::string("cannot read ") + in + ": " + e.what());
    }
    std::cout << o.str();
    return 0;
}

const TVLToolVerbRegistration kObjects{
    "objects", "FILE.vlv|FILE.all",
    "Prints the objects of a saved vector layer (objects alone, or layers and objects) as a JSON "
    "array in drawing order: per object its handle, kind, box (x1, y1, x2, y2) in image pixels, "
    "the points of polylines and angles, the text (null for kinds without one), pen colour, "
    "width and style, brush colour and style, group and layer.",
    RunObjects};

} // namespace
