// Puts arbitrary bytes on the clipboard, in the memo editor's own format or
// as text (the first byte chooses), pastes them into a memo and lays it out
// and draws it. A malformed block pastes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "canvas/vlcanvas.h"
#include "fuzz_support.h"
#include "platform/forms/clipbrd.h"
#include "textedit/vltextc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInit();
    if (size == 0) return 0;
    const bool own = (data[0] & 1) != 0;
    std::vector<uint8_t> block(data + 1, data + size);
    TClipboard* cb = Clipboard();
    cb->Open();
    cb->Clear();
    if (own) {
        cb->SetBuffer(VLTextMemoClipboardFormat(), block);
    } else {
        std::u16string text;
        for (size_t i = 0; i + 1 < block.size(); i += 2)
            text.push_back(static_cast<char16_t>(block[i] | (block[i + 1] << 8)));
        cb->SetAsUnicodeText(text);
    }
    cb->Close();

    TVLTextControl c{nullptr};
    c.TControl::Font()->SetName(std::string("Arial"));
    c.TControl::Font()->SetHeight(-12);
    c.Text = u"keep";
    c.Prepare();
    c.CaretIndex = 2;
    c.Paste();
    FuzzExpect(c.TextLength() >= 4, "pasting never loses the text that was there");
    TVLBitmap target(64, 48, vl24RGB);
    target.Fill(0xFFFFFF);
    TVLCanvas canvas(target.Canvas(), false, false);
    c.LayoutAndDraw(&canvas, 0, 0, 64, 48);
    return 0;
}
