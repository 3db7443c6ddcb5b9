// The clipboard.
//
// Formats are numbers: CF_TEXT and CF_UNICODETEXT are built in, others are
// registered by name (the same name always gives the same number, from
// 0xC000 up). Data of every format lives in an in-process store; text is
// also exchanged with the desktop (SDL): CF_UNICODETEXT (UTF-16 with a
// terminating 0) and CF_TEXT (Windows-1252) go out as UTF-8, and desktop text
// comes in as both when the store holds no text of its own.
//
// As on the desktop the clipboard must be opened before use. Opening fails
// while another owner has it open; TClipboard::Open retries a few times, as
// callers expect, before it throws EClipboardError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/vl_exception.h"
#include "platform/forms/messages.h"

class TControl;

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;

class EClipboardError : public EVLException {
  public:
    using EVLException::EVLException;
};

// Win32-shaped calls. Owner may be nullptr.
UINT RegisterClipboardFormat(const std::string& name);
// The registered name of a format ("" for built-in or unknown ones).
std::string GetClipboardFormatName(UINT format);
bool OpenClipboard(TControl* owner);
bool CloseClipboard();
bool EmptyClipboard();
bool IsClipboardFormatAvailable(UINT format);
// Stores a copy of the bytes (the clipboard must be open).
bool SetClipboardData(UINT format, const std::vector<uint8_t>& data);
// A copy of the format's bytes; false when the clipboard is not open or the
// format is absent.
bool GetClipboardData(UINT format, std::vector<uint8_t>& data);

// The framework's object over those calls.
class TClipboard {
  public:
    // Opens with retries (10 tries); nests with Close.
    void Open();
    void Close();
    void Clear();
    bool HasFormat(UINT format) const;
    // Text in the system code page; setting it also sets CF_UNICODETEXT.
    std::string AsText() const;
    void SetAsText(const std::string& text);
    std::u16string AsUnicodeText() const;
    void SetAsUnicodeText(const std::u16string& text);
    void SetBuffer(UINT format, const std::vector<uint8_t>& data);
    std::vector<uint8_t> GetBuffer(UINT format) const;

  private:
    int openCount_ = 0;
};

// The process-wide clipboard object.
TClipboard* Clipboard();
