/*
 * Keeps clipboard data in one in-process store and swaps its text with the desktop through the
 * window backend. TClipboard nests Open and Close by a count and does its work through the free
 * functions, which read and write that store. Writes mark the store changed, and the closing call
 * then sends the text out once. Incoming text is fetched lazily, when a text format is asked for
 * and the store has none, and is dropped again when the desktop reports a change. Emptying,
 * setting and getting data fail unless the clipboard is open; asking whether a format is available
 * works either way.
 */
#include "platform/forms/clipbrd.h"

#include <map>

#include "common/codepage.h"
#include "platform/forms/forms.h"
#include "platform/forms/wsbackend.h"

namespace {

// names maps the lower-cased name to its number and byId maps the number back to the spelling
// first registered, so both must be filled together. An entry in data counts as available even
// when its byte vector is empty.
struct TClipStore {
    std::map<std::string, UINT> names;
    std::map<UINT, std::string> byId;
    UINT nextId = 0xC000;
    std::map<UINT, std::vector<uint8_t>> data;
    bool open = false;
    bool changed = false; // set while open, published to the desktop on close
};

// The store is created on first use and never deleted, so clipboard calls made during static
// destruction still find it.
TClipStore& Store() {
    static auto* s = new TClipStore();
    return *s;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a signed char above 0x7F would give.
std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Low byte first, then a two-byte terminator: "A" (0x0041) becomes 41 00 00 00, which is the (1 +
// 1) * 2 bytes reserved.
std::vector<uint8_t> Utf16Bytes(const std::u16string& w) {
    std::vector<uint8_t> out;
    out.reserve((w.size() + 1) * 2);
    for (char16_t c : w) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::u16string BytesUtf16(const std::vector<uint8_t>& b) {
    std::u16string w;
    // The i + 1 bound drops an odd last byte, and data without a terminator is read to its end.
    // The bytes 41 00 00 00 give "A".
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (c == 0) break;
        w.push_back(c);
    }
    return w;
}

// Clipboard text here ends its lines with CR LF, as the framework's callers
// write and expect it; the desktop uses plain LF.
std::string ToDesktopLines(const std::string& utf8) {
    // Only a CR directly followed by LF is left out, so "a\r\nb" becomes "a\nb" while a lone CR
    // stays.
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i)
        if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n'))
            out.push_back(utf8[i]);
    return out;
}

std::string FromDesktopLines(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 16);
    for (size_t i = 0; i < utf8.size(); ++i) {
        // An LF that already has its CR is left alone, so "a\nb" becomes "a\r\nb" and "a\r\nb" is
        // unchanged.
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r')) out.push_back('\r');
        out.push_back(utf8[i]);
    }
    return out;
}

// Desktop text arrives when this process has no text of its own.
void PullDesktopText(TClipStore& s) {
    if (s.data.count(CF_UNICODETEXT) || s.data.count(CF_TEXT)) return;
    TVLWindowBackend* b = Application->Backend();
    std::string utf8;
    if (!b || !b->GetClipboardText(utf8) || utf8.empty()) return;
    std::u16string w = Utf8ToWide(FromDesktopLines(utf8));
    // Both text formats are filled from the same text, so a later request for either is answered
    // from the store. The changed flag stays as it was: pulled text came from the desktop and need
    // not be sent back.
    s.data[CF_UNICODETEXT] = Utf16Bytes(w);
    std::string a = WideToAnsi(w);
    s.data[CF_TEXT] = std::vector<uint8_t>(a.begin(), a.end());
    s.data[CF_TEXT].push_back(0);
}

} // namespace

UINT RegisterClipboardFormat(const std::string& name) {
    // Zero means failure here, and SetClipboardData refuses format 0 as well.
    if (name.empty()) return 0;
    TClipStore& s = Store();
    // Lookup ignores ASCII case: if "Foo" is registered first and gets 0xC000, "FOO" returns
    // 0xC000 too, and the next new name gets 0xC001.
    const std::string key = Lower(name);
    auto it = s.names.find(key);
    if (it != s.names.end()) return it->second;
    const UINT id = s.nextId++;
    s.names[key] = id;
    s.byId[id] = name;
    return id;
}

std::string GetClipboardFormatName(UINT format) {
    auto it = Store().byId.find(format);
    return it == Store().byId.end() ? std::string() : it->second;
}

bool OpenClipboard(TControl*) {
    TClipStore& s = Store();
    // A second open fails even from this same process; nesting is handled by the count in
    // TClipboard.
    if (s.open) return false;
    s.open = true;
    s.changed = false;
    return true;
}

bool CloseClipboard() {
    TClipStore& s = Store();
    if (!s.open) return false;
    s.open = false;
    if (s.changed) {
        s.changed = false;
        TVLWindowBackend* b = Application->Backend();
        if (b) {
            std::u16string w;
            // The Unicode form is preferred because the code page cannot hold every character.
            // With neither format in the store, w stays empty and empty text goes out, which is
            // how EmptyClipboard reaches the desktop.
            if (auto it = s.data.find(CF_UNICODETEXT); it != s.data.end())
                w = BytesUtf16(it->second);
            else if (auto it2 = s.data.find(CF_TEXT); it2 != s.data.end()) {
                std::string a(it2->second.begin(), it2->second.end());
                // The terminator is part of the stored bytes but not of the text, so the string is
                // cut at the first NUL.
                if (auto z = a.find('\0'); z != std::string::npos) a.resize(z);
                w = AnsiToWide(a);
            }
            b->SetClipboardText(ToDesktopLines(WideToUtf8(w)));
        }
    }
    return true;
}

bool EmptyClipboard() {
    TClipStore& s = Store();
    if (!s.open) return false;
    s.data.clear();
    s.changed = true;
    return true;
}

bool IsClipboardFormatAvailable(UINT format) {
    TClipStore& s = Store();
    // Only text can come from the desktop, so other formats are looked up in the store alone.
    if (format == CF_TEXT || format == CF_UNICODETEXT) PullDesktopText(s);
    return s.data.count(format) != 0;
}

bool SetClipboardData(UINT format, const std::vector<uint8_t>& data) {
    TClipStore& s = Store();
    if (!s.open || format == 0) return false;
    s.data[format] = data;
    s.changed = true;
    return true;
}

bool GetClipboardData(UINT format, std::vector<uint8_t>& data) {
    TClipStore& s = Store();
    if (!s.open) return false;
    if (format == CF_TEXT || format == CF_UNICODETEXT) PullDesktopText(s);
    auto it = s.data.find(format);
    if (it == s.data.end()) return false;
    data = it->second;
    return true;
}

// Called by the SDL backend when the desktop clipboard changes hands, so
// desktop text is not hidden behind text this process placed earlier.
void VLClipboardDesktopChanged() {
    TClipStore& s = Store();
    // While the clipboard is open its user may be part way through reading or writing, so the
    // stored text is left alone.
    if (s.open) return;
    s.data.erase(CF_TEXT);
    s.data.erase(CF_UNICODETEXT);
}

// ---- TClipboard ----------------------------------------------------------------------

void TClipboard::Open() {
    if (openCount_ == 0) {
        bool ok = false;
        // Another owner may hold the clipboard for a moment; try a few times
        // before giving up, as callers of the desktop clipboard do.
        for (int attempt = 0; attempt < 10 && !ok; ++attempt) ok = OpenClipboard(nullptr);
        if (!ok) throw EClipboardError("Cannot open clipboard");
    }
    // Counted only after a successful open, so a throw leaves the count at 0 and needs no matching
    // Close.
    ++openCount_;
}

void TClipboard::Close() {
    // A surplus Close is ignored, which keeps the count from going negative.
    if (openCount_ == 0) return;
    if (--openCount_ == 0) CloseClipboard();
}

void TClipboard::Clear() {
    Open();
    EmptyClipboard();
    Close();
}

bool TClipboard::HasFormat(UINT format) const {
    return IsClipboardFormatAvailable(format);
}

std::string TClipboard::AsText() const {
    std::string out;
    // Opening changes the count, hence the const_cast in a method that is const to its callers.
    const_cast<TClipboard*>(this)->Open();
    std::vector<uint8_t> d;
    if (GetClipboardData(CF_TEXT, d)) {
        out.assign(d.begin(), d.end());
        if (auto z = out.find('\0'); z != std::string::npos) out.resize(z);
    } else if (GetClipboardData(CF_UNICODETEXT, d)) {
        out = WideToAnsi(BytesUtf16(d));
    }
    const_cast<TClipboard*>(this)->Close();
    return out;
}

void TClipboard::SetAsText(const std::string& text) {
    Open();
    // Emptying first removes every other format, so no data from an earlier copy remains beside
    // the new text.
    EmptyClipboard();
    std::vector<uint8_t> a(text.begin(), text.end());
    a.push_back(0);
    SetClipboardData(CF_TEXT, a);
    SetClipboardData(CF_UNICODETEXT, Utf16Bytes(AnsiToWide(text)));
    Close();
}

std::u16string TClipboard::AsUnicodeText() const {
    std::u16string out;
    const_cast<TClipboard*>(this)->Open();
    std::vector<uint8_t> d;
    if (GetClipboardData(CF_UNICODETEXT, d))
        out = BytesUtf16(d);
    else if (GetClipboardData(CF_TEXT, d)) {
        std::string a(d.begin(), d.end());
        if (auto z = a.find('\0'); z != std::string::npos) a.resize(z);
        out = AnsiToWide(a);
    }
    const_cast<TClipboard*>(this)->Close();
    return out;
}

void TClipboard::SetAsUnicodeText(const std::u16string& text) {
    Open();
    EmptyClipboard();
    SetClipboardData(CF_UNICODETEXT, Utf16Bytes(text));
    std::string a = WideToAnsi(text);
    std::vector<uint8_t> ab(a.begin(), a.end());
    ab.push_back(0);
    SetClipboardData(CF_TEXT, ab);
    Close();
}

void TClipboard::SetBuffer(UINT format, const std::vector<uint8_t>& data) {
    // Nothing is emptied here, so several formats can be placed side by side; call Clear first to
    // start afresh.
    Open();
    SetClipboardData(format, data);
    Close();
}

std::vector<uint8_t> TClipboard::GetBuffer(UINT format) const {
    std::vector<uint8_t> d;
    const_cast<TClipboard*>(this)->Open();
    // The result is not checked: an absent format leaves d empty, which looks the same to the
    // caller as a format stored with no bytes.
    GetClipboardData(format, d);
    const_cast<TClipboard*>(this)->Close();
    return d;
}

TClipboard* Clipboard() {
    static auto* c = new TClipboard();
    return c;
}
