/*
 * Shows frames in an SDL2 window and passes its mouse and touch input to the current EventSystem.
 * Open builds the window, renderer and texture; after that PumpEvents drains the event queue and
 * Present draws a picture, both on the same SDL objects. PumpEvents sets closed_, and from then on
 * Present draws nothing. Screen points count from the bottom and window points from the top, so
 * pixels and pointer positions are both flipped on the way through. A build without
 * HUBKIT_HAVE_SDL2 gets the same interface with an Open that fails.
 */
#include "tools/RunWindow.h"

#include "engine/ui/EventSystem.h"

#include <cstdlib>

#ifdef HUBKIT_HAVE_SDL2
#include <SDL.h>
#endif

namespace tools {

#ifdef HUBKIT_HAVE_SDL2

// Owns the SDL objects and one reference to the video subsystem. It may only be made after
// SDL_InitSubSystem has succeeded, as its destructor gives that reference back.
struct DesktopWindow::Sdl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    // Takes things down in the reverse order of their making. The null tests matter when Open
    // stopped halfway.
    ~Sdl() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

bool DesktopWindow::WindowSupported() { return true; }

engine::Result<std::unique_ptr<DesktopWindow>> DesktopWindow::Open(int screenWidth, int screenHeight, const std::string& title) {
    // Touches arrive as touches and the mouse as the mouse: no pointer is reported twice.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C stays the run's own
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return engine::Fail(std::string("cannot open a window: ") + SDL_GetError(), engine::ErrorKind::Other);
    // Without a display SDL falls back to drivers that draw nowhere; a window nobody can see is
    // no window, unless the caller chose such a driver by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    // The driver's name can be null, which a std::string must not be built from.
    const std::string chosen = driver ? driver : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    // With SDL_VIDEODRIVER=dummy in the environment the dummy driver is accepted; the same driver
    // picked by SDL on its own is refused.
    if ((chosen == "offscreen" || chosen == "dummy" || chosen == "evdev") && !(asked && chosen == asked)) {
        // No Sdl object exists yet, so the subsystem has to be released by hand here.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return engine::Fail("cannot open a window: there is no display (DISPLAY or WAYLAND_DISPLAY is not set, or "
                            "names none that answers)",
                            engine::ErrorKind::Other);
    }
    // The constructor is private, out of reach for std::make_unique.
    std::unique_ptr<DesktopWindow> made(new DesktopWindow());
    // From here on the Sdl destructor does the cleanup, so a failing return below needs no release
    // of its own.
    made->sdl_ = std::make_unique<Sdl>();
    made->width_ = screenWidth;
    made->height_ = screenHeight;
    Sdl& sdl = *made->sdl_;
    sdl.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, screenWidth, screenHeight,
                                  SDL_WINDOW_RESIZABLE);
    // Each step runs only if the one before succeeded, so the single test of the texture further
    // down covers all three. The error text is read before the half-made objects are destroyed.
    if (sdl.window) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
    if (sdl.renderer) {
        // With a logical size SDL scales the picture to a resized window, adds the bars and
        // reports mouse positions in picture pixels.
        SDL_RenderSetLogicalSize(sdl.renderer, screenWidth, screenHeight);
        // RGBA32 means the bytes R, G, B, A in memory order on any machine, four to a pixel, which
        // matches the row length Present passes.
        sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, screenWidth, screenHeight);
    }
    if (!sdl.texture) return engine::Fail(std::string("cannot open a window: ") + SDL_GetError(), engine::ErrorKind::Other);
    // The colour stays set, so the clear in Present paints the bars black too. Until the first
    // frame comes the window is plain black.
    SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl.renderer);
    SDL_RenderPresent(sdl.renderer);
    return made;
}

// Defaulted here and not in the header because unique_ptr needs the complete Sdl type to delete
// it.
DesktopWindow::~DesktopWindow() = default;

uint32_t DesktopWindow::windowId() const { return SDL_GetWindowID(sdl_->window); }

void DesktopWindow::Present(const engine::RenderTarget& frame) {
    // The size must match the texture exactly: SDL_UpdateTexture copies as many rows as the
    // texture has, and a smaller frame would be read past its end.
    if (closed_ || frame.width != width_ || frame.height != height_) return;
    SDL_UpdateTexture(sdl_->texture, nullptr, frame.pixels.data(), frame.width * 4);
    SDL_RenderClear(sdl_->renderer);
    // The frame's rows run bottom to top; the window's top to bottom.
    SDL_RenderCopyEx(sdl_->renderer, sdl_->texture, nullptr, nullptr, 0, nullptr, SDL_FLIP_VERTICAL);
    SDL_RenderPresent(sdl_->renderer);
}

// In a picture 600 high, window point (10, 0) in the top row becomes (10.5, 599.5), and y 599 in
// the bottom row becomes 0.5.
engine::Vector2 DesktopWindow::WindowToScreen(float x, float y) const {
    // Mouse events already come in the picture's pixels (the renderer's logical size); the
    // centre of a pixel row counts from the bottom.
    return {x + 0.5f, static_cast<float>(height_) - (y + 0.5f)};
}

// The exact inverse of WindowToScreen: (10.5, 599.5) in a picture 600 high goes back to (10, 0).
engine::Vector2 DesktopWindow::ScreenToWindow(engine::Vector2 screen) const {
    return {screen.x - 0.5f, static_cast<float>(height_) - screen.y - 0.5f};
}

bool DesktopWindow::PumpEvents() {
    using engine::EventSystem;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Asked for again with each event, so a system swapped while an earlier event was handled
        // is picked up. It can be null, and pointer input is then dropped.
        EventSystem* input = EventSystem::current();
        switch (event.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_WINDOWEVENT:
            // Closing does not end the loop; events still waiting in the queue are taken as well.
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
            // Off the window the mouse is over nothing: exits go out, a drag stays with its press.
            if (event.window.event == SDL_WINDOWEVENT_LEAVE && input && mouseButtonDown_ < 0)
                input->PointerMove({-1e6f, -1e6f}, EventSystem::kMousePointer);
            break;
        case SDL_MOUSEMOTION:
            // Mouse events that SDL makes up from touches are skipped, since the finger events
            // below already carry them.
            if (event.motion.which == SDL_TOUCH_MOUSEID || !input) break;
            input->PointerMove(WindowToScreen(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)),
                               EventSystem::kMousePointer);
            break;
        case SDL_MOUSEBUTTONDOWN: {
            // One mouse button counts at a time: another one pressed meanwhile is ignored, and so
            // is its release below.
            if (event.button.which == SDL_TOUCH_MOUSEID || !input || mouseButtonDown_ >= 0) break;
            engine::Vector2 at = WindowToScreen(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
            // Buttons other than right and middle, side buttons included, act as the left one.
            engine::PointerButton button = event.button.button == SDL_BUTTON_RIGHT    ? engine::PointerButton::Right
                                           : event.button.button == SDL_BUTTON_MIDDLE ? engine::PointerButton::Middle
                                                                                      : engine::PointerButton::Left;
            // Holds SDL's button number until the release. Those numbers start at 1, so -1 can
            // stand for no button.
            mouseButtonDown_ = event.button.button;
            // The move goes first, so the pointer has arrived at the spot before it presses there.
            input->PointerMove(at, EventSystem::kMousePointer);
            input->PointerDown(at, EventSystem::kMousePointer, button);
            break;
        }
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != mouseButtonDown_) break;
            // Cleared even without an event system; otherwise the button would count as held and
            // block later presses.
            mouseButtonDown_ = -1;
            if (input)
                input->PointerUp(WindowToScreen(static_cast<float>(event.button.x), static_cast<float>(event.button.y)),
                                 EventSystem::kMousePointer);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            if (!input) break;
            // Touch positions are fractions of the window; through the letterbox to the picture.
            int windowW = 0, windowH = 0;
            // In a window of 1600 by 1200 showing a picture of 800 by 600, a touch at fraction 0.5
            // across is window pixel 800 and picture pixel 400.
            SDL_GetWindowSize(sdl_->window, &windowW, &windowH);
            float logicalX = 0, logicalY = 0;
            SDL_RenderWindowToLogical(sdl_->renderer, static_cast<int>(event.tfinger.x * static_cast<float>(windowW)),
                                      static_cast<int>(event.tfinger.y * static_cast<float>(windowH)), &logicalX, &logicalY);
            engine::Vector2 at = WindowToScreen(logicalX, logicalY);
            auto found = fingers_.find(event.tfinger.fingerId);
            if (found == fingers_.end()) {
                // A move or a lift of a finger whose press was not taken has no pointer to go to
                // and is ignored.
                if (event.type != SDL_FINGERDOWN) break;
                int id = 0;
                // Finds the lowest pointer id not in use: with fingers on 0 and 2 the new one gets
                // 1. The break leaves before ++id, so id is the free one.
                for (bool taken = true; taken; ++id) {
                    taken = false;
                    for (auto& [finger, pointer] : fingers_) taken = taken || pointer == id;
                    if (!taken) break;
                }
                found = fingers_.emplace(event.tfinger.fingerId, id).first;
            }
            int pointer = found->second;
            if (event.type == SDL_FINGERDOWN) {
                input->PointerMove(at, pointer);
                input->PointerDown(at, pointer);
            } else if (event.type == SDL_FINGERMOTION) {
                input->PointerMove(at, pointer);
            } else {
                input->PointerUp(at, pointer);
                // Frees the pointer id for the next finger, which comes after the release has been
                // delivered under it.
                fingers_.erase(found);
            }
            break;
        }
        default:
            break;
        }
    }
    // Nothing sets closed_ back, so after a close each later call answers false as well.
    return !closed_;
}

#else

// An empty type is enough to let the unique_ptr member be destroyed in this build.
struct DesktopWindow::Sdl {};

bool DesktopWindow::WindowSupported() { return false; }

engine::Result<std::unique_ptr<DesktopWindow>> DesktopWindow::Open(int, int, const std::string&) {
    return engine::Fail("this hubkit was built without SDL2, so it cannot open a window (install libsdl2-dev, "
                        "e.g. with scripts/setup.sh, and build again)",
                        engine::ErrorKind::Other);
}

DesktopWindow::~DesktopWindow() = default;
uint32_t DesktopWindow::windowId() const { return 0; }
void DesktopWindow::Present(const engine::RenderTarget&) {}
// A plain flip without the half-pixel step of the SDL build; the two functions are still each
// other's inverse.
engine::Vector2 DesktopWindow::WindowToScreen(float x, float y) const { return {x, static_cast<float>(height_) - y}; }
engine::Vector2 DesktopWindow::ScreenToWindow(engine::Vector2 screen) const { return {screen.x, static_cast<float>(height_) - screen.y}; }
bool DesktopWindow::PumpEvents() { return !closed_; }

#endif

} // namespace tools
