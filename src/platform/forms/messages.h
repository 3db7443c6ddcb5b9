// Window messages, virtual-key codes and the small Win32-style records that
// travel with them.
//
// Every control receives its input as a TMessage through TControl::WndProc,
// so a control can intercept any message before the default handling, the
// way the framework's controls do. Numbers are the desktop's own, so code
// that compares or stores them reads the same as it always did.
#pragma once

#include <cstdint>

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Handlers take this by reference, so an override can change the fields before it hands the record
// to the inherited WndProc, and the sender can read Result afterwards. Result starts at 0, which
// is therefore the answer of a message that nobody handles.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// Returns the low half without a sign: 0xFFFF reads as 65535, not -1. That suits scroll codes and
// flags; mouse positions need GetXLParam.
constexpr uint16_t LoWord(uintptr_t v) {
    return static_cast<uint16_t>(v & 0xFFFF);
}
// Masks after the shift, so bits above 31 of a 64-bit value are dropped. For 0x00050003 this gives
// 5 and LoWord gives 3.
constexpr uint16_t HiWord(uintptr_t v) {
    return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
// Masking each half keeps a negative low part from spilling into the high one: MakeLParam(-1, 2)
// is 0x0002FFFF, which GetXLParam and GetYLParam read back as -1 and 2.
constexpr LPARAM MakeLParam(int lo, int hi) {
    // The step through uint32_t keeps the upper 32 bits zero where LPARAM is 64 bits wide, even
    // when hi is negative.
    return static_cast<LPARAM>(static_cast<uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
// Signed 16-bit halves, as GET_X_LPARAM / GET_Y_LPARAM read mouse positions.
constexpr int GetXLParam(LPARAM lp) {
    // The cast to int16_t restores the sign. A captured mouse two pixels left of the control
    // arrives as 0xFFFE and must read as -2, not 65534.
    return static_cast<int16_t>(lp & 0xFFFF);
}
constexpr int GetYLParam(LPARAM lp) {
    // The mask comes after the shift, so it makes no difference whether the shift filled the upper
    // bits with zeros or with the sign.
    return static_cast<int16_t>((lp >> 16) & 0xFFFF);
}

// ---- window messages -------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
// Win32 sends the SYS variants in place of the plain key messages while Alt is held, so code that
// watches only WM_KEYDOWN does not see Alt combinations.
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_GESTURE = 0x0119;
constexpr UINT WM_GESTURENOTIFY = 0x011A;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_TOUCH = 0x0240;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
// Win32 keeps the numbers below this one for the system; private messages start here.
constexpr UINT WM_USER = 0x0400;

// Framework control messages (the CM_ range).
constexpr UINT CM_BASE = 0xB000;
// Handlers tell messages apart by number alone, so each offset in this range has to stay unique.
// CM_BASE + 3 is 0xB003, well above WM_USER and so clear of the system's messages.
constexpr UINT CM_ENABLEDCHANGED = CM_BASE + 3;
constexpr UINT CM_COLORCHANGED = CM_BASE + 4;
constexpr UINT CM_FONTCHANGED = CM_BASE + 5;
constexpr UINT CM_CURSORCHANGED = CM_BASE + 6;
constexpr UINT CM_TEXTCHANGED = CM_BASE + 18;
constexpr UINT CM_MOUSEENTER = CM_BASE + 19;
constexpr UINT CM_MOUSELEAVE = CM_BASE + 20;
constexpr UINT CM_VISIBLECHANGED = CM_BASE + 22;
constexpr UINT CM_DIALOGKEY = CM_BASE + 23;
constexpr UINT CM_WANTSPECIALKEY = CM_BASE + 24;
constexpr UINT CM_ENTER = CM_BASE + 25;
constexpr UINT CM_EXIT = CM_BASE + 26;
// An exception caught by the message loop is shown through this posted
// message, so the error box never runs inside the handler that raised it.
constexpr UINT CM_SHOWEXCEPTION = CM_BASE + 90;
// Listed out of numeric order: offset 33 lies between CM_EXIT (26) and CM_SHOWEXCEPTION (90).
// Check the whole list before picking a new offset.
constexpr UINT CM_RELEASE = CM_BASE + 33;

// WM_GETDLGCODE answers.
constexpr int DLGC_WANTARROWS = 0x0001;
// These answers are single bits, so a control that wants several kinds of key ORs them together.
constexpr int DLGC_WANTTAB = 0x0002;
constexpr int DLGC_WANTALLKEYS = 0x0004;
constexpr int DLGC_WANTCHARS = 0x0080;

// Mouse-message key flags (wParam of mouse messages).
constexpr int MK_LBUTTON = 0x0001;
// Single bits too: the left button with Shift held is 0x0001 | 0x0004 = 0x0005. Test them with a
// mask, not with equality.
constexpr int MK_RBUTTON = 0x0002;
constexpr int MK_SHIFT = 0x0004;
constexpr int MK_CONTROL = 0x0008;
constexpr int MK_MBUTTON = 0x0010;

// One wheel notch.
constexpr int WHEEL_DELTA = 120;

// ---- scroll bars ------------------------------------------------------------
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_BOTH = 3;

// Scroll codes: LOWORD(wParam) of WM_HSCROLL / WM_VSCROLL; HIWORD is the
// 16-bit thumb position for SB_THUMBPOSITION and SB_THUMBTRACK.
constexpr int SB_LINEUP = 0;
// The horizontal names repeat the vertical numbers. The message, WM_HSCROLL or WM_VSCROLL, tells
// the axis, and one switch cannot list both names of a pair because the case values would collide.
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_LEFT = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_RIGHT = 7;
// Closes a scroll action: the scroll-bar tracker sends it last, when the mouse button goes up,
// whichever part was pressed.
constexpr int SB_ENDSCROLL = 8;

// These bits say which fields of TScrollInfo count in a call. TListBox, for example, passes range,
// page and position, which makes 0x0007.
constexpr UINT SIF_RANGE = 0x0001;
constexpr UINT SIF_PAGE = 0x0002;
constexpr UINT SIF_POS = 0x0004;
constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
constexpr UINT SIF_TRACKPOS = 0x0010;
// Comes to 0x0017. SIF_DISABLENOSCROLL is left out because it selects a behaviour, not a field.
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

// nMax is inclusive and nPage is counted in the same units, so the last reachable position is nMax
// - nPage + 1. Ten lines with four visible give nMin 0, nMax 9, nPage 4 and a last position of 6.
struct TScrollInfo {
    UINT fMask = 0;
    int nMin = 0;
    int nMax = 0;
    UINT nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

// EnableScrollBar arrows.
constexpr UINT ESB_ENABLE_BOTH = 0x0000;
constexpr UINT ESB_DISABLE_LTUP = 0x0001;
constexpr UINT ESB_DISABLE_RTDN = 0x0002;
// The two single-arrow bits combined, 1 | 2.
constexpr UINT ESB_DISABLE_BOTH = 0x0003;

// ---- system metrics ----------------------------------------------------------
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
// A vertical bar's thickness is a width (CX) and a horizontal bar's is a height (CY). SM_CXHSCROLL
// and SM_CYVSCROLL further down measure the arrows along the bar instead.
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CYVTHUMB = 9;
constexpr int SM_CXHTHUMB = 10;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CXHSCROLL = 21;
constexpr int SM_CYVSCROLL = 20;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXDRAG = 68;
constexpr int SM_CYDRAG = 69;
constexpr int SM_MOUSEWHEELPRESENT = 75;
constexpr int SM_DIGITIZER = 94;
constexpr int SM_MAXIMUMTOUCHES = 95;

// ---- virtual-key codes ------------------------------------------------------
constexpr uint16_t VK_LBUTTON = 0x01;
constexpr uint16_t VK_RBUTTON = 0x02;
constexpr uint16_t VK_CANCEL = 0x03;
constexpr uint16_t VK_MBUTTON = 0x04;
constexpr uint16_t VK_BACK = 0x08;
constexpr uint16_t VK_TAB = 0x09;
constexpr uint16_t VK_CLEAR = 0x0C;
constexpr uint16_t VK_RETURN = 0x0D;
constexpr uint16_t VK_SHIFT = 0x10;
constexpr uint16_t VK_CONTROL = 0x11;
// The Alt key.
constexpr uint16_t VK_MENU = 0x12;
constexpr uint16_t VK_PAUSE = 0x13;
constexpr uint16_t VK_CAPITAL = 0x14;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr uint16_t VK_SPACE = 0x20;
// VK_PRIOR and VK_NEXT are Page Up and Page Down.
constexpr uint16_t VK_PRIOR = 0x21;
constexpr uint16_t VK_NEXT = 0x22;
constexpr uint16_t VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24;
constexpr uint16_t VK_LEFT = 0x25;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_RIGHT = 0x27;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_EXECUTE = 0x2B;
constexpr uint16_t VK_SNAPSHOT = 0x2C;
constexpr uint16_t VK_INSERT = 0x2D;
constexpr uint16_t VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
constexpr uint16_t VK_LWIN = 0x5B;
constexpr uint16_t VK_RWIN = 0x5C;
constexpr uint16_t VK_APPS = 0x5D;
constexpr uint16_t VK_NUMPAD0 = 0x60;
// The digits between are consecutive, so digit n is VK_NUMPAD0 + n.
constexpr uint16_t VK_NUMPAD9 = 0x69;
constexpr uint16_t VK_MULTIPLY = 0x6A;
constexpr uint16_t VK_ADD = 0x6B;
constexpr uint16_t VK_SEPARATOR = 0x6C;
constexpr uint16_t VK_SUBTRACT = 0x6D;
constexpr uint16_t VK_DECIMAL = 0x6E;
constexpr uint16_t VK_DIVIDE = 0x6F;
constexpr uint16_t VK_F1 = 0x70;
constexpr uint16_t VK_F2 = 0x71;
constexpr uint16_t VK_F3 = 0x72;
constexpr uint16_t VK_F4 = 0x73;
constexpr uint16_t VK_F5 = 0x74;
constexpr uint16_t VK_F6 = 0x75;
constexpr uint16_t VK_F7 = 0x76;
constexpr uint16_t VK_F8 = 0x77;
constexpr uint16_t VK_F9 = 0x78;
constexpr uint16_t VK_F10 = 0x79;
constexpr uint16_t VK_F11 = 0x7A;
constexpr uint16_t VK_F12 = 0x7B;
constexpr uint16_t VK_NUMLOCK = 0x90;
constexpr uint16_t VK_SCROLL = 0x91;
// Win32 key messages carry the neutral VK_SHIFT, VK_CONTROL and VK_MENU; these sided codes serve
// key-state queries.
constexpr uint16_t VK_LSHIFT = 0xA0;
constexpr uint16_t VK_RSHIFT = 0xA1;
constexpr uint16_t VK_LCONTROL = 0xA2;
constexpr uint16_t VK_RCONTROL = 0xA3;
constexpr uint16_t VK_LMENU = 0xA4;
constexpr uint16_t VK_RMENU = 0xA5;
// The characters noted here are those of the US layout. Other layouts put different ones on these
// keys, so text should be taken from WM_CHAR.
constexpr uint16_t VK_OEM_1 = 0xBA;      // ';:'
constexpr uint16_t VK_OEM_PLUS = 0xBB;   // '=+'
constexpr uint16_t VK_OEM_COMMA = 0xBC;  // ',<'
constexpr uint16_t VK_OEM_MINUS = 0xBD;  // '-_'
constexpr uint16_t VK_OEM_PERIOD = 0xBE; // '.>'
constexpr uint16_t VK_OEM_2 = 0xBF;      // '/?'
constexpr uint16_t VK_OEM_3 = 0xC0;      // '`~'
constexpr uint16_t VK_OEM_4 = 0xDB;      // '[{'
constexpr uint16_t VK_OEM_5 = 0xDC;      // '\|'
constexpr uint16_t VK_OEM_6 = 0xDD;      // ']}'
constexpr uint16_t VK_OEM_7 = 0xDE;      // quote

// Key data (lParam of key messages): bits 0-15 repeat count, 16-23 scan
// code, 24 extended key, 29 Alt held, 30 previous key state (1 = was down),
// 31 transition (1 = being released).
constexpr LPARAM MakeKeyData(int repeatCount, int scanCode, bool extended, bool alt, bool wasDown,
                             bool releasing) {
    // The parts are built unsigned because bit 31 would not fit a signed int. A first press of
    // scan code 0x1E gives 0x001E0001; its release, with wasDown and releasing set, gives
    // 0xC01E0001.
    uint32_t v = static_cast<uint32_t>(repeatCount & 0xFFFF) |
                 (static_cast<uint32_t>(scanCode & 0xFF) << 16) | (extended ? 1u << 24 : 0u) |
                 (alt ? 1u << 29 : 0u) | (wasDown ? 1u << 30 : 0u) | (releasing ? 1u << 31 : 0u);
    // With a 64-bit LPARAM the value stays positive even when bit 31 is set, so a release must be
    // tested by its bit and not by the sign.
    return static_cast<LPARAM>(v);
}
constexpr int KeyDataRepeatCount(LPARAM kd) {
    return static_cast<int>(kd & 0xFFFF);
}
// Narrowing to 32 unsigned bits first gives the same answer for a sign-extended and a
// zero-extended LPARAM.
constexpr bool KeyDataAlt(LPARAM kd) {
    return (static_cast<uint32_t>(kd) >> 29) & 1u;
}
constexpr bool KeyDataWasDown(LPARAM kd) {
    return (static_cast<uint32_t>(kd) >> 30) & 1u;
}
constexpr bool KeyDataReleasing(LPARAM kd) {
    return (static_cast<uint32_t>(kd) >> 31) & 1u;
}

// Gesture messages (WM_GESTURE wParam) as the touch layer receives them.
constexpr int GID_BEGIN = 1;
constexpr int GID_END = 2;
constexpr int GID_ZOOM = 3;
constexpr int GID_PAN = 4;
constexpr int GID_ROTATE = 5;
constexpr int GID_TWOFINGERTAP = 6;
constexpr int GID_PRESSANDTAP = 7;

// Unlike the GID_ numbers these are bits and can occur together, so a gesture that begins and ends
// in one message carries 5.
constexpr int GF_BEGIN = 1;
constexpr int GF_INERTIA = 2;
constexpr int GF_END = 4;

// The record below holds only a pointer, so a forward declaration is enough and this header need
// not include the controls.
class TControl;
// The gesture record behind WM_GESTURE's lParam (GetGestureInfo).
struct TGestureInfo {
    uint32_t cbSize = 48;
    uint32_t dwFlags = 0;
    uint32_t dwID = 0;
    // A control pointer takes the place of the window handle that the name suggests.
    TControl* hwndTarget = nullptr;
    int16_t ptsLocationX = 0; // screen coordinates
    int16_t ptsLocationY = 0;
    uint32_t dwInstanceID = 0;
    uint32_t dwSequenceID = 0;
    uint64_t ullArguments = 0;
    uint32_t cbExtraArgs = 0;
};
bool GetGestureInfo(LPARAM handle, TGestureInfo& info);
bool CloseGestureInfoHandle(LPARAM handle);
