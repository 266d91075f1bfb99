#include "engine/assets/Resources.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/Text.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/sdk/EventTipManager.h"
#include "hub/sdk/ExceptionManager.h"
#include "hub/base/AppConst.h"
#include "support/TestFiles.h"
#include "support/TestWorld.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using hub::EventTipManager;

class EventTipTest : public ::testing::Test {
protected:
    void SetUp() override {
        hubtest::ResetWorld(temp_.path() / "data", temp_.path() / "builtin");
        // The overlay is built from a resource of the sample app, so Instance() can only make it
        // once this root is set.
        engine::Resources::SetRoot(std::string(HUBKIT_SOURCE_DIR) + "/samples/sampleapp/Resources");
        hub::AnalyticsManager::tipSink = nullptr;
    }
    void TearDown() override {
        // A test's sink refers to local variables of that test, so it is removed before anything
        // else in the teardown can log an error.
        hub::AnalyticsManager::tipSink = nullptr;
        hub::ExceptionManager::ResetForTests();
        hubtest::ClearWorld();
        engine::Resources::SetRoot("");
        hub::AppConst::SetConfig("{}");
    }
    // The tips waiting under the container, oldest last, as (name, active, text).
    struct Shown {
        std::string name;
        bool active;
        std::string text;
    };
    std::vector<Shown> Tips(EventTipManager* tips) {
        std::vector<Shown> shown;
        for (const auto& child : tips->container.Get()->children()) {
            // Relies on the layout of a tip: a child called "info" that carries the Text.
            auto* text = child->FindChild("info")->GetComponent<engine::Text>();
            shown.push_back({child->name(), child->activeSelf(), text->text});
        }
        return shown;
    }
    hubtest::TempDir temp_{"hubkit-tips"};
};

TEST_F(EventTipTest, TipsQueueNewestFirstAndShowOneAtATimeOldestFirst) {
    EventTipManager* tips = EventTipManager::Instance();
    ASSERT_NE(tips, nullptr) << "made from the built-in resource";
    EXPECT_EQ(EventTipManager::Instance(), tips) << "one overlay";

    tips->CreateTip("Event:map");
    tips->CreateTip("Event:download_start (sub_app_id:room1) (pre_cache:no)");
    auto shown = Tips(tips);
    ASSERT_EQ(shown.size(), 2u);
    // The newest tip is the container's first child and the oldest its last; the name is the
    // running number of the tip.
    EXPECT_EQ(shown[0].name, "2");
    EXPECT_FALSE(shown[0].active) << "waits behind the visible one";
    // Each "(" starts a new line, and the space before it stays at the end of the line above,
    // where it counts towards the width.
    EXPECT_EQ(shown[0].text, "Event:download_start \n(sub_app_id:room1) \n(pre_cache:no)");
    EXPECT_EQ(shown[1].name, "1");
    EXPECT_TRUE(shown[1].active);
    auto* rect = tips->container.Get()->GetChild(0)->GetComponent<engine::RectTransform>();
    // The width is 16 per character of the longest line: 20 letters and signs plus the trailing
    // space give 21, so 336. The height is 45 per line, so 135 for three.
    EXPECT_EQ(rect->sizeDelta().x, 16.0f * 21);  // "Event:download_start " is the longest piece
    EXPECT_EQ(rect->sizeDelta().y, 45.0f * 3);

    // A press on the visible tip (through its button) removes it and shows the next.
    tips->container.Get()->GetChild(1)->GetComponent<engine::Button>()->onClick.Invoke();
    shown = Tips(tips);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].name, "2");
    EXPECT_TRUE(shown[0].active);
    tips->ClickTip();
    tips->ClickTip();  // nothing left: no-op
    EXPECT_TRUE(Tips(tips).empty());
}

struct WidthCase {
    const char* tip;
    float width;  // 16 per character of the longest piece
    float height;
};

// A character of text is one cell of width, however many bytes UTF-8 takes for it.
TEST_F(EventTipTest, TheTipSizeCountsCharactersNotBytes) {
    const WidthCase cases[] = {
        {"abc", 16.0f * 3, 45.0f},
        {"下载开始", 16.0f * 4, 45.0f},                    // three bytes each
        {"Event:下载 (名称:房间一)", 16.0f * 9, 45.0f * 2},  // "Event:下载 " is the longer piece
        {"é😀", 16.0f * 2, 45.0f},                         // two and four bytes
        {"", 0.0f, 45.0f},
    };
    EventTipManager* tips = EventTipManager::Instance();
    ASSERT_NE(tips, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tip);
        tips->CreateTip(c.tip);
        auto* rect = tips->container.Get()->GetChild(0)->GetComponent<engine::RectTransform>();
        EXPECT_EQ(rect->sizeDelta().x, c.width);
        EXPECT_EQ(rect->sizeDelta().y, c.height);
    }
}

TEST_F(EventTipTest, WithoutItsResourceNoOverlayIsMadeAndNoTipShown) {
    engine::Resources::SetRoot((temp_.path() / "no-resources").string());
    // Instance() hands back an overlay that already exists, so this holds only if none is left
    // from an earlier test.
    EXPECT_EQ(EventTipManager::Instance(), nullptr);
    hub::AnalyticsManager::ShowTip("Event:map");  // must simply do nothing
}

// Logged errors of debug builds become tips, from any thread, but only on the main loop; a
// tip whose showing logs an error does not ask for another.
TEST_F(EventTipTest, ErrorsBecomeTipsOnTheMainLoopWithoutRecursion) {
    // The debug setting is in place before Init, because errors become tips in debug builds only.
    hub::AppConst::SetConfig(R"({"DebugMode": true})");
    hub::ExceptionManager::Init();
    std::vector<std::string> tips;
    std::vector<std::thread::id> threads;
    hub::AnalyticsManager::tipSink = [&](const std::string& tip) {
        tips.push_back(tip);
        threads.push_back(std::this_thread::get_id());
        // Logs an error from inside the sink. If that asked for a tip too, the count below would
        // exceed two.
        engine::Log::Error("while showing a tip");
    };
    std::thread worker([] { engine::Log::Error("from a worker"); });
    // Once joined, the worker has finished logging, so the empty list shows that the tip was put
    // off and not merely that the thread was slow.
    worker.join();
    EXPECT_TRUE(tips.empty()) << "not on the worker";
    engine::Engine::Instance().RunFrames(3);
    engine::Log::Error("on the main thread");

    // No frame runs after the second error, so an error on the main thread gives its tip at once,
    // while the worker's had to wait for the loop.
    ASSERT_EQ(tips.size(), 2u);
    // Searching backwards from position 0 tests for a prefix; the text after the first line is
    // left open.
    EXPECT_EQ(tips[0].rfind("from a worker\n", 0), 0u);
    EXPECT_EQ(tips[1].rfind("on the main thread\n", 0), 0u);
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

} // namespace
