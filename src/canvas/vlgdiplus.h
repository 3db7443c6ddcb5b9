// The process-wide state of the anti-aliased drawing service: a use count,
// whether the service is loaded, and its startup token.
//
// Every view and image input/output component acquires the service when it is
// constructed and releases it when it is destroyed; the service is started by
// the first acquire and shut down by the release that brings the count back to
// zero. All of it runs on the user-interface thread; nothing is locked.
#pragma once

// Increments the use count; loads and starts the service when it is not loaded
// and the UseGDIPlus setting is on. A failed start leaves the service unloaded
// and the count as it was before the call.
void GdiPlusAcquire();
// Decrements the use count (never below zero); the release that reaches zero
// shuts the service down when it is loaded.
void GdiPlusRelease();
// True while the service is loaded and started.
bool GdiPlusLoaded();
// True when the service is loaded and the UseGDIPlus setting is on: canvases
// made now draw anti-aliased.
bool GdiPlusInUse();
// The current use count (for diagnostics and tests).
int GdiPlusUseCount();
