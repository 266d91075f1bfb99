#pragma once

#include "engine/core/Math.h"
#include "engine/base/Result.h"
#include "engine/render/Graphics.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tools {

// A desktop window that shows a run's frames and turns the mouse and touches on it into the
// pointer events of the live EventSystem: a press, a release (and so a click), moves (and so
// drags, enters and exits); leaving the window moves the mouse off every object. The picture is
// the screen's size in pixels, scaled to the window and letterboxed when the two differ; window
// coordinates are mapped back to screen pixels (bottom-left origin). Main thread only. Built on
// SDL2; a hubkit built without it can open none (WindowSupported() says so).
class DesktopWindow {
public:
    static bool WindowSupported();
    // Opens a window of the screen's size; fails when there is no display or no SDL2.
    static engine::Result<std::unique_ptr<DesktopWindow>> Open(int screenWidth, int screenHeight, const std::string& title);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // Shows a picture of the screen's size (rows bottom to top).
    void Present(const engine::RenderTarget& frame);
    // Takes every waiting window event, feeding the pointer ones to the event system. False once
    // the window has been closed.
    bool PumpEvents();
    bool closed() const { return closed_; }
    // The window's id, for events put on its queue (tests push them).
    uint32_t windowId() const;
    // A point of the picture in window coordinates (top-left origin) as a screen point.
    engine::Vector2 WindowToScreen(float x, float y) const;
    // The other way: where a screen point lies in the window, for a pointer to press it there.
    engine::Vector2 ScreenToWindow(engine::Vector2 screen) const;

private:
    DesktopWindow() = default;
    struct Sdl;
    std::unique_ptr<Sdl> sdl_;
    int width_ = 0, height_ = 0;
    bool closed_ = false;
    int mouseButtonDown_ = -1;
    std::map<int64_t, int> fingers_;  // SDL finger id -> pointer id (0 and up)
};

} // namespace tools
