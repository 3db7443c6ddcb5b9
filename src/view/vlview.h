// TVLView: the window base of the image view.
//
// A framework custom control that adds the background colour, the border
// style, the change listeners and the first eleven overridable operations of
// the view. It owns no image; TVelloraView (velloraview.h) does, and answers
// the image accessors introduced here.
//
// The border (BorderStyle, Ctl3D) and the mouse-enter and mouse-leave events
// are the framework's own (TWinControl, TControl); the view only sets its
// defaults: bsSingle with the sunken client edge.
//
// Invariants: the listener list holds only records created by
// AddChangeListener; each record is freed exactly once, by
// RemoveChangeListener or by the destructor (which first calls it with
// code 1).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/color.h"
#include "platform/forms/controls.h"

class TBitmap;
class TVLBitmap;
class TVLView;

// Called with (data, view, 0) on every change notification and with
// (data, view, 1) once when the view is destroyed.
using TVLChangeListenerProc = std::function<void(void* Data, TVLView* View, int Code)>;

struct TVLChangeListener {
    TVLChangeListenerProc Callback;
    void* Data = nullptr;
};

class TVLView : public TCustomControl {
  public:
    explicit TVLView(TComponent* AOwner);
    ~TVLView() override;

    TVLView(const TVLView&) = delete;
    TVLView& operator=(const TVLView&) = delete;

    TColor Background() const { return background_; }

    // Change listeners. The returned record stays owned by the view.
    TVLChangeListener* AddChangeListener(TVLChangeListenerProc Callback, void* Data);
    void RemoveChangeListener(TVLChangeListener* Rec);
    int ChangeListenerCount() const { return static_cast<int>(listeners_.size()); }

    // --- overridable operations, in slot order (1..11) ---
    virtual void SetBackground(TColor Value);    // 1
    virtual TBitmap* Bitmap();                   // 2: framework bitmap of the image, or nullptr
    virtual TVLBitmap* VLBitmap();               // 3: the image
    virtual TVLBitmap* AlphaChannel();           // 4: the image's alpha channel
    virtual bool HasAlphaChannel();              // 5
    virtual void RemoveAlphaChannel(bool Merge); // 6
    virtual void BeginPaintLock();               // 7
    virtual void EndPaintLock();                 // 8
    virtual void EndPaintLockNoUpdate();         // 9
    virtual void ImageChanged();                 // 10
    virtual void NotifyChangeListeners();        // 11

    int PaintLockCount() const { return paintLockCount_; }

    void WndProc(TMessage& Message) override;

  protected:
    int paintLockCount_ = 0;

  private:
    TColor background_ = clBtnFace;
    std::vector<std::unique_ptr<TVLChangeListener>> listeners_;
};
