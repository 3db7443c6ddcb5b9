#include "platform/window/touchpan.h"

#include "platform/forms/messages.h"
#include "platform/forms/wsbackend.h"

void TVLTouchPan::Down(TCustomForm* form, int64_t finger, int x, int y) {
    fingers_.insert(finger);
    if (fingers_.size() > 1) {
        // Two fingers: the two-finger gesture takes over.
        if (form_) End(last_.X, last_.Y);
        return;
    }
    if (!form) return;
    form_ = form;
    finger_ = finger;
    last_ = TPoint(x, y);
    TVLInput::Gesture(form, GID_BEGIN, GF_BEGIN, x, y, 0);
    // The message above may close the form (a handler is free to).
    if (form_) TVLInput::Gesture(form, GID_PAN, GF_BEGIN, x, y, 0);
}

void TVLTouchPan::Move(TCustomForm* form, int64_t finger, int x, int y) {
    if (!form_ || form != form_ || finger != finger_) return;
    if (x == last_.X && y == last_.Y) return;
    last_ = TPoint(x, y);
    TVLInput::Gesture(form, GID_PAN, 0, x, y, 0);
}

void TVLTouchPan::Up(TCustomForm* form, int64_t finger, int x, int y) {
    fingers_.erase(finger);
    if (!form_ || form != form_ || finger != finger_) return;
    End(x, y);
}

void TVLTouchPan::Forget(TCustomForm* form) {
    if (form_ == form) form_ = nullptr;
}

void TVLTouchPan::End(int x, int y) {
    TCustomForm* form = form_;
    TVLInput::Gesture(form, GID_PAN, GF_END, x, y, 0);
    // Forget() clears form_ when a handler destroyed the form meanwhile.
    if (form_ == form) TVLInput::Gesture(form, GID_END, GF_END, x, y, 0);
    form_ = nullptr;
}
