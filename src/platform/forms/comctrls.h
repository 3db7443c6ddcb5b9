// TStatusBar: the bar of text panels at the bottom of a window.
//
// A status bar is aligned to the bottom of its parent unless told otherwise.
// It shows either its Panels side by side (each Width pixels wide, the last
// one reaching the right edge, each text in the panel's Alignment inside a
// lowered one-pixel bevel) or, with SimplePanel on, SimpleText across the
// whole bar.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/stdctrls.h"

class TStatusBar;

enum TStatusPanelBevel { pbNone = 0, pbLowered, pbRaised };

class TStatusPanel {
  public:
    explicit TStatusPanel(TStatusBar* owner) : owner_(owner) {}
    const std::string& Text() const { return text_; }
    void SetText(const std::string& s);
    int Width() const { return width_; }
    void SetWidth(int v);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment a);
    TStatusPanelBevel Bevel() const { return bevel_; }
    void SetBevel(TStatusPanelBevel b);
    int Index() const;

  private:
    void Changed();
    TStatusBar* owner_;
    std::string text_;
    int width_ = 50;
    TAlignment alignment_ = taLeftJustify;
    TStatusPanelBevel bevel_ = pbLowered;
};

class TStatusPanels {
  public:
    explicit TStatusPanels(TStatusBar* owner) : owner_(owner) {}
    // At most kMaxPanels; Add throws EVLException beyond it.
    static constexpr int kMaxPanels = 64;
    TStatusPanel* Add();
    int Count() const { return static_cast<int>(items_.size()); }
    // Throws EVLException for an index out of range.
    TStatusPanel* Items(int index) const;
    TStatusPanel* operator[](int index) const { return Items(index); }
    void Delete(int index);
    void Clear();

  private:
    friend class TStatusPanel;
    TStatusBar* owner_;
    std::vector<std::unique_ptr<TStatusPanel>> items_;
};

class TStatusBar : public TCustomControl {
  public:
    explicit TStatusBar(TComponent* AOwner);
    ~TStatusBar() override;

    TStatusPanels* Panels() { return &panels_; }
    const TStatusPanels* Panels() const { return &panels_; }
    bool SimplePanel() const { return simplePanel_; }
    void SetSimplePanel(bool v);
    const std::string& SimpleText() const { return simpleText_; }
    void SetSimpleText(const std::string& s);
    // The rectangle panel `index` covers, in client coordinates.
    TRect PanelRect(int index) const;

  protected:
    void Paint() override;

  private:
    friend class TStatusPanel;
    friend class TStatusPanels;
    void DrawPanelText(TCanvas& c, TRect r, const std::string& text, TAlignment a,
                       TStatusPanelBevel bevel);

    TStatusPanels panels_;
    bool simplePanel_ = false;
    std::string simpleText_;
};
