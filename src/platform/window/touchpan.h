// TVLTouchPan: turns one-finger touch into the framework's pan gestures.
//
// The desktop's gesture engine pans with one finger as well as with two;
// SDL reports single fingers only as raw finger events (and as synthesized
// mouse input, which the backends drop). Each backend feeds its finger
// events here, and one finger on its own becomes GID_BEGIN, a GID_PAN
// opened with GF_BEGIN, a GID_PAN per move and a GID_PAN closed with GF_END
// before GID_END. The argument of these pans is 0 (the distance between the
// fingers of a two-finger pan), which is how a control tells a one-finger
// pan from a two-finger one.
//
// Invariants:
//  - At most one one-finger pan is open; it belongs to the first finger down
//    while no other finger touches.
//  - A second finger ends the open pan at once: two fingers are the
//    two-finger gesture's, and the first finger does not pan again until
//    every finger has left.
#pragma once

#include <cstdint>
#include <set>

#include "common/geometry.h"

class TCustomForm;

class TVLTouchPan {
  public:
    // (x, y) are client coordinates of `form`.
    void Down(TCustomForm* form, int64_t finger, int x, int y);
    void Move(TCustomForm* form, int64_t finger, int x, int y);
    void Up(TCustomForm* form, int64_t finger, int x, int y);
    // A form going away: an open pan on it is dropped without messages.
    void Forget(TCustomForm* form);

    bool Panning() const { return form_ != nullptr; }

  private:
    void End(int x, int y);

    std::set<int64_t> fingers_;
    TCustomForm* form_ = nullptr; // not owned: the form the open pan goes to
    int64_t finger_ = 0;
    TPoint last_;
};
