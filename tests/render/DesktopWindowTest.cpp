// The desktop window under Xvfb: input put on SDL's own event queue reaches the EventSystem as
// pointer events, and `hubkit run --window` shows the run and gets to the main page. Without
// Xvfb (or a hubkit built without SDL2) the tests skip with a message.

#include "RenderTestSupport.h"
#include "XvfbDisplay.h"
#include "launch/LaunchPageFixture.h"
#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"
#include "ui/UITestSupport.h"

#include "engine/assets/ImageCodec.h"
#include "engine/render/RenderSystem.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/PointerEvents.h"
#include "tools/RunWindow.h"

#ifdef HUBKIT_HAVE_SDL2
#include <SDL.h>
#endif

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

namespace {

using engine::Vector2;

// Notes the pointer callbacks that reach its object as short strings in order of arrival, so a
// test compares one whole sequence and a missing, extra or misplaced event shows. The mouse is
// noted as "down", a finger as "down finger 0".
class Probe : public engine::Component,
              public engine::IPointerDownHandler,
              public engine::IPointerUpHandler,
              public engine::IPointerClickHandler,
              public engine::IPointerEnterHandler,
              public engine::IPointerExitHandler,
              public engine::IBeginDragHandler,
              public engine::IDragHandler,
              public engine::IEndDragHandler {
public:
    std::vector<std::string> seen;
    void OnPointerDown(engine::PointerEventData& e) override { seen.push_back("down" + Who(e)); }
    void OnPointerUp(engine::PointerEventData& e) override { seen.push_back("up" + Who(e)); }
    void OnPointerClick(engine::PointerEventData& e) override { seen.push_back("click" + Who(e)); }
    void OnPointerEnter(engine::PointerEventData& e) override { seen.push_back("enter" + Who(e)); }
    void OnPointerExit(engine::PointerEventData& e) override { seen.push_back("exit" + Who(e)); }
    void OnBeginDrag(engine::PointerEventData& e) override { seen.push_back("begindrag" + Who(e)); }
    void OnDrag(engine::PointerEventData& e) override { seen.push_back("drag" + Who(e)); }
    void OnEndDrag(engine::PointerEventData& e) override { seen.push_back("enddrag" + Who(e)); }

private:
    static std::string Who(const engine::PointerEventData& e) {
        return e.pointerId == engine::EventSystem::kMousePointer ? "" : " finger " + std::to_string(e.pointerId);
    }
};

class DesktopWindowTest : public uitest::UIFixture {};

#ifdef HUBKIT_HAVE_SDL2

// Queues a left-button or motion event on SDL's queue, with `at` in window coordinates cut to
// whole pixels. SDL keeps motion and button data in different members of one union, so the type
// decides which is filled. The UI sees nothing of it until PumpEvents runs.
void PushMouse(uint32_t window, uint32_t type, Vector2 at) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
        event.motion.windowID = window;
        event.motion.x = static_cast<int>(at.x);
        event.motion.y = static_cast<int>(at.y);
    } else {
        event.button.windowID = window;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = static_cast<int>(at.x);
        event.button.y = static_cast<int>(at.y);
    }
    // A failed ASSERT leaves only this helper; the test carries on, marked as failed, with an
    // event short.
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// Queues a touch event. Unlike the mouse, a finger's x and y are fractions of the window from 0 to
// 1, so 0.5 and 0.5 is the middle at any size. The id 42 is SDL's; the handlers are expected to
// see pointer 0.
void PushFinger(uint32_t window, uint32_t type, float x, float y) {
    SDL_Event event{};
    event.type = type;
    event.tfinger.windowID = window;
    event.tfinger.touchId = 1;
    event.tfinger.fingerId = 42;
    event.tfinger.x = x;
    event.tfinger.y = y;
    event.tfinger.pressure = 1;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

TEST_F(DesktopWindowTest, MouseAndTouchOnTheWindowBecomeTheEventSystemsPointerEvents) {
    rendertest::XvfbDisplay display(640, 480);
    if (!display.ready()) GTEST_SKIP() << display.reason;
    // The order of these locals matters at the end: they die in reverse, so the window opened
    // below goes first, then this object, and the display last.
    rendertest::DisplayEnvironment environment(display.name);

    // Screen and window share one size, 200 by 100, and the target spans x 50 to 150 and y 25 to
    // 75.
    engine::Screen::SetSize(200, 100);
    engine::GameObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    auto* canvas = MakeCanvas();
    auto* target = MakeNode("target", canvas, {50, 25, 100, 50});
    auto* probe = target->AddComponent<Probe>();

    auto opened = tools::DesktopWindow::Open(200, 100, "window test");
    ASSERT_TRUE(opened) << opened.message();
    auto& window = **opened;
    const uint32_t id = window.windowId();
    // Events need window coordinates while the layout is in screen ones. (100, 50) is the middle
    // of the target, and (10, 10) lies outside it on both axes.
    const Vector2 centre = window.ScreenToWindow({100, 50});
    const Vector2 outside = window.ScreenToWindow({10, 10});

    struct Step {
        const char* name;
        std::function<void()> push;
        std::vector<std::string> expected;
    };
    // The steps build on each other, as the mouse stays where the last one left it. The drag
    // starts with "enter" because the step before moved out, and no "enter" precedes the press in
    // the second step because the first already hovers.
    const Step steps[] = {
        {"the mouse comes over the target", [&] { PushMouse(id, SDL_MOUSEMOTION, centre); }, {"enter"}},
        {"a press and a release in place",
         [&] {
             PushMouse(id, SDL_MOUSEBUTTONDOWN, centre);
             PushMouse(id, SDL_MOUSEBUTTONUP, centre);
         },
         {"down", "up", "click"}},
        {"the mouse leaves the target", [&] { PushMouse(id, SDL_MOUSEMOTION, outside); }, {"exit"}},
        {"a press dragged across",
         [&] {
             PushMouse(id, SDL_MOUSEBUTTONDOWN, centre);
             // Moves 30 pixels, far enough to begin a drag. At one window pixel to a screen unit,
             // x goes from 100 to 130, short of the edge at 150, so the release is still over the
             // target and "click" comes along with "enddrag".
             PushMouse(id, SDL_MOUSEMOTION, {centre.x + 30, centre.y});
             PushMouse(id, SDL_MOUSEBUTTONUP, {centre.x + 30, centre.y});
         },
         {"enter", "down", "begindrag", "drag", "up", "click", "enddrag"}},
        {"a finger tapping the target (fractions of the window)",
         [&] {
             PushFinger(id, SDL_FINGERDOWN, 0.5f, 0.5f);
             PushFinger(id, SDL_FINGERUP, 0.5f, 0.5f);
         },
         // A lifted finger is over nothing any more.
         {"enter finger 0", "down finger 0", "up finger 0", "click finger 0", "exit finger 0"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        probe->seen.clear();
        step.push();
        EXPECT_TRUE(window.PumpEvents());
        EXPECT_EQ(probe->seen, step.expected);
    }

    // A frame shows without complaint, and closing the window is reported.
    auto& pictures = engine::Engine::Instance().System<engine::RenderSystem>();
    window.Present(pictures.RenderNow());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(window.PumpEvents());
    EXPECT_TRUE(window.closed());
}

// The launch page's own play button, pressed at its centre through the window: the main page
// opens, and the picture then shows it.
class WindowPlayTest : public hubtest::LaunchPageTest {
protected:
    void TearDown() override {
        // The scene opened by the press is cleared first, before the base class takes down the
        // fixture it was opened from.
        engine::SceneManager::Clear();
        LaunchPageTest::TearDown();
    }
};

TEST_F(WindowPlayTest, PressingPlayInTheWindowOpensTheMainPage) {
    rendertest::XvfbDisplay display(2048, 1200);
    if (!display.ready()) GTEST_SKIP() << display.reason;
    rendertest::DisplayEnvironment environment(display.name);

    // A main page whose canvas is covered in one colour, to be told apart in the picture.
    nlohmann::json mainPage = {
        {"name", "MainApp_MainPage"},
        {"objects",
         {{{"name", "MainPage"},
           {"components", {{{"type", "RectTransform"}}, {{"type", "Canvas"}}}},
           {"children",
            {{{"name", "Background"},
              {"components",
               {{{"type", "RectTransform"}, {"fields", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"sizeDelta", {0, 0}}}}},
                {{"type", "Image"}, {"fields", {{"color", {0.1, 0.6, 0.2, 1}}}}}}}}}}}}}};
    engine::SceneManager::Clear();
    engine::SceneManager::RegisterScene("MainApp_MainPage", engine::SceneSource{mainPage, nullptr});
    // A bundle without assets goes under the main page's path; the scene's content comes from the
    // registration above.
    bundles_->bundles["mainapp/mainapp_mainpage.abpack"] = std::make_shared<engine::AssetBundle>("mainpage");
    WriteConfig(R"({"wrapVersion": 3})");
    BuildPage();
    // The page as the launch scene lays it out: a canvas, and the button a rectangle on it.
    pageObject_->AddComponent<engine::RectTransform>();
    pageObject_->AddComponent<engine::Canvas>();
    button_->AddComponent<engine::RectTransform>()->SetSizeDelta({320, 120});
    engine::GameObject::Create("EventSystem")->AddComponent<engine::EventSystem>();

    auto opened = tools::DesktopWindow::Open(engine::Screen::width(), engine::Screen::height(), "play test");
    ASSERT_TRUE(opened) << opened.message();
    auto& window = **opened;
    auto& pictures = engine::Engine::Instance().System<engine::RenderSystem>();
    pictures.SetContinuous(true);
    // Input is pumped at the start of a frame and the picture shown once it is drawn, so the
    // queued press is handled while the run advances. Both handlers hold the window by reference:
    // frames may run only while `opened` lives.
    pictures.AddFrameStartHandler([&window] { window.PumpEvents(); });
    pictures.AddFrameDrawnHandler([&window](const engine::RenderTarget& frame) { window.Present(frame); });

    RunToSubExtraction();
    updater_->Complete("AllSubApp");
    // The button's rectangle is read only once the button is shown; a press queued earlier would
    // have nothing to hit.
    ASSERT_TRUE(RunUntil([&] { return page_->playButtonShown(); }));
    engine::Rect button = button_->GetComponent<engine::RectTransform>()->screenRect();
    ASSERT_GT(button.width, 0);
    // The rectangle's corner plus half its size: for 320 by 120 that is x + 160 and y + 60, then
    // turned into window coordinates.
    const Vector2 centre = window.ScreenToWindow({button.x + button.width / 2, button.y + button.height / 2});
    PushMouse(window.windowId(), SDL_MOUSEMOTION, centre);
    PushMouse(window.windowId(), SDL_MOUSEBUTTONDOWN, centre);
    PushMouse(window.windowId(), SDL_MOUSEBUTTONUP, centre);
    // Runs frames that pump the three queued events and leave time for the main page to open.
    RunFor(1.2);

    EXPECT_TRUE(FindEvent("lets_play_clicked").has_value());
    EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "MainApp_MainPage");
    const auto& shot = pictures.RenderNow();
    // The background colour in bytes: 0.1 x 255 = 25.5, rounded to 26, while 0.6 gives 153 and 0.2
    // gives 51. A corner and the middle are both sampled, as the colour must cover more than one
    // spot.
    EXPECT_EQ(rendertest::PixelAt(shot, 10, 10), (rendertest::Rgba{26, 153, 51, 255}));
    EXPECT_EQ(rendertest::PixelAt(shot, shot.width / 2, shot.height / 2), (rendertest::Rgba{26, 153, 51, 255}));
}

#endif

// The whole command: a window at the screen's size under Xvfb, the hub run in it up to its main
// page, and the picture it stopped on.
TEST(HubkitWindowTest, RunInAWindowReachesTheMainPageAndPicturesIt) {
    // Asked at run time because this test is compiled with or without SDL2, unlike the window
    // tests above.
    if (!tools::DesktopWindow::WindowSupported()) GTEST_SKIP() << "this build has no SDL2 (libsdl2-dev)";
    // Larger than the 1920 by 1080 expected of the picture, so the window fits on the display.
    rendertest::XvfbDisplay display(2048, 1200);
    if (!display.ready()) GTEST_SKIP() << display.reason;
    rendertest::DisplayEnvironment environment(display.name);
    hubtest::TempDir temp("hubkit-window");
    const auto picture = temp / "main.png";
    auto run = hubtest::RunChild({HUBKIT_CLI_PATH, "run", "--data", (temp / "data").string(), "--cache",
                                  (temp / "cache").string(), "--clock", "virtual", "--window", "--press-play", "--stop-at",
                                  "main-page", "--screenshot", picture.string(), "--log-level", "warning"},
                                 false);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(hubtest::Contains(run.output, "hubkit: reached main-page")) << run.output;
    auto shot = engine::ImageCodec::Decode("main", hubtest::ReadFile(picture));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 1920);
    EXPECT_EQ(shot->height, 1080);
    // The launch page's background is gone: the main page is what shows.
    auto launch = engine::ImageCodec::Decode(
        "launch", hubtest::ReadFile(std::string(HUBKIT_SOURCE_DIR) + "/tests/render/reference/launch_1920x1080.png"));
    ASSERT_TRUE(launch);
    // Compares a corner pixel with the stored launch picture: a run that was still on the launch
    // page would give nearly the same colour, so a difference beyond the tolerance of 8 is wanted.
    EXPECT_FALSE(rendertest::Near(rendertest::PixelAt(*shot, 10, 10), rendertest::PixelAt(*launch, 10, 10), 8));
}

TEST(HubkitWindowTest, ClosingTheWindowEndsTheRunAsCtrlCDoes) {
    if (!tools::DesktopWindow::WindowSupported()) GTEST_SKIP() << "this build has no SDL2 (libsdl2-dev)";
    rendertest::XvfbDisplay display(1024, 768);
    if (!display.ready()) GTEST_SKIP() << display.reason;
    rendertest::DisplayEnvironment environment(display.name);
    hubtest::TempDir temp("hubkit-window");
    const std::string closer = "python3 " + hubtest::Quote(std::string(HUBKIT_SOURCE_DIR) + "/tests/render/close-window.py") + " HubKit";
    bool asked = false;
    std::string closed;
    // The stop far ahead only keeps a failed close from running on forever.
    auto run = hubtest::RunChild({HUBKIT_CLI_PATH, "run", "--data", (temp / "data").string(), "--cache",
                                  (temp / "cache").string(), "--clock", "virtual", "--screen", "640x360", "--window",
                                  "--stop-at", "120", "--log-level", "warning"},
                                 false, [&](const std::string& output, pid_t) {
                                     // The window opens before the first frame, so it is there once
                                     // the bar shows progress: close it as a person would.
                                     if (asked || !hubtest::Contains(output, "progress")) return;
                                     // The callback may be called again with more output; the flag
                                     // keeps the closing to one request.
                                     asked = true;
                                     closed = hubtest::RunShell(closer).output;
                                 });
    EXPECT_EQ(closed, "1\n") << "one window asked to close";
    // 130 is 128 + 2, the shell's code for a process ended by SIGINT, so closing the window counts
    // as an interrupt, not as a finished run.
    EXPECT_EQ(run.exitCode, 130) << run.output;
    EXPECT_TRUE(hubtest::Contains(run.output, "hubkit: interrupted after")) << run.output;
}

// With no display named, SDL would fall back to a driver that draws nowhere: that is a failure
// too, whether or not a driver was asked for.
TEST(HubkitWindowTest, WithoutADisplayTheWindowFailsWithAReason) {
    if (!tools::DesktopWindow::WindowSupported()) GTEST_SKIP() << "this build has no SDL2 (libsdl2-dev)";
    // An empty optional marks a variable that was not set, which differs from one set to an empty
    // string. The value is copied because getenv's pointer need not survive the setenv and
    // unsetenv calls below.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    for (const char* driver : {"", "x11"}) {
        SCOPED_TRACE(std::string("SDL_VIDEODRIVER=") + driver);
        hubtest::TempDir temp("hubkit-window");
        // The child inherits this process's environment, so the display is taken away here.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // The empty entry means that no driver is asked for: the variable is removed, not set to
        // an empty string.
        if (*driver) setenv("SDL_VIDEODRIVER", driver, 1); else unsetenv("SDL_VIDEODRIVER");
        auto run = hubtest::RunChild({HUBKIT_CLI_PATH, "run", "--data", (temp / "data").string(), "--cache",
                                      (temp / "cache").string(), "--clock", "virtual", "--window", "--stop-at", "1"},
                                     false);
        // EXPECT, not ASSERT, so that a failure still lets the loop end and the variables be
        // restored.
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(hubtest::Contains(run.output, "--window: ")) << run.output;
    }
    for (const Saved& s : saved) {
        if (s.value) setenv(s.name, s.value->c_str(), 1); else unsetenv(s.name);
    }
}

} // namespace
