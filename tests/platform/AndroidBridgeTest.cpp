/*
 * Tests the C++ wrappers for Java objects and classes against a fake bridge with handlers stored
 * by name. A call goes from JavaObject or JavaClass to the registered bridge, and its answer comes
 * back as a Result holding either the asked type or an error message. The fake counts live object
 * references, which lets the tests check ownership through moves, scope ends and a change of
 * bridge.
 */
#include "engine/platform/AndroidBridge.h"

#include "platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace {

using engine::BridgeValue;
using engine::JavaClass;
using engine::JavaObject;
using hubtest::Answer;
using hubtest::FakeBridge;

// The bridge is declared before the swap that registers it, because members are built in
// declaration order; on destruction the swap goes first.
class AndroidBridgeTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeBridge> bridge_ = std::make_shared<FakeBridge>();
    hubtest::BridgeSwap swap_{bridge_};
};

TEST_F(AndroidBridgeTest, ResultsAreTakenAsTheAskedTypeAndAnotherKindIsAnError) {
    bridge_->activity["flag"] = Answer(true);
    bridge_->activity["count"] = Answer(int32_t{7});
    bridge_->activity["space"] = Answer(int64_t{1} << 40);
    bridge_->activity["name"] = Answer(std::string("hub"));
    auto activity = JavaObject::CurrentActivity();
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->Call<bool>("flag").value(), true);
    EXPECT_EQ(activity->Call<int32_t>("count").value(), 7);
    EXPECT_EQ(activity->Call<int64_t>("space").value(), int64_t{1} << 40);
    // An int widens to a long; nothing else converts.
    EXPECT_EQ(activity->Call<int64_t>("count").value(), 7);
    EXPECT_EQ(activity->Call<std::string>("name").value(), "hub");
    auto wrong = activity->Call<bool>("name");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.message(), "\"name\" gave a string, not the kind asked for");
    // The stored value is a 64-bit integer, 1 shifted left by 40, which 32 bits cannot hold. The
    // narrower ask fails instead of truncating it.
    EXPECT_FALSE(activity->Call<int32_t>("space"));
}

TEST_F(AndroidBridgeTest, AThrowingPlatformSideIsAnErrorNeverAnException) {
    bridge_->activity["boom"] = hubtest::Throws("platform exploded");
    bridge_->classes["Bad"] = [](const std::vector<BridgeValue>&) -> engine::Result<FakeBridge::Object> {
        throw std::runtime_error("constructor threw");
    };
    auto activity = JavaObject::CurrentActivity();
    ASSERT_TRUE(activity);
    // Starts as a failure with its own text, so the message check below proves that the call
    // really assigned a result.
    engine::Result<bool> called = engine::Fail("not called");
    EXPECT_NO_THROW(called = activity->Call<bool>("boom"));
    ASSERT_FALSE(called);
    EXPECT_EQ(called.message(), "\"boom\" threw: platform exploded");

    engine::Result<JavaObject> made = engine::Fail("not called");
    EXPECT_NO_THROW(made = JavaObject::Construct("Bad"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.message(), "new \"Bad\" threw: constructor threw");
    EXPECT_FALSE(activity->Call<void>("missing"));
}

TEST_F(AndroidBridgeTest, EveryReferenceIsReleasedWhenItsOwnerGoesAndAnUnaskedObjectAtOnce) {
    bridge_->activity["list"] = [this](const std::vector<BridgeValue>&) -> engine::Result<BridgeValue> {
        return BridgeValue(bridge_->Make({"List", {}, {}}));
    };
    {
        auto activity = JavaObject::CurrentActivity();
        ASSERT_TRUE(activity);
        auto list = activity->Call<JavaObject>("list");
        ASSERT_TRUE(list);
        // Two references are live: the activity and the list.
        EXPECT_EQ(bridge_->live(), 2u);
        // Asked for nothing, or for another kind: the object is handed back at once.
        EXPECT_TRUE(activity->Call<void>("list"));
        // The type mismatch is reported as an error, yet the returned object must still be
        // released, or the count below would be 3.
        EXPECT_FALSE(activity->Call<bool>("list"));
        EXPECT_EQ(bridge_->live(), 2u);
        // A move hands over the reference without making another, and the emptied source must not
        // release it a second time when the scope ends.
        JavaObject moved = std::move(*list);
        EXPECT_EQ(bridge_->live(), 2u);
    }
    EXPECT_EQ(bridge_->live(), 0u);
}

TEST_F(AndroidBridgeTest, AnObjectIsReleasedByTheBridgeThatMadeItAfterAnotherIsRegistered) {
    auto activity = JavaObject::CurrentActivity();
    ASSERT_TRUE(activity);
    {
        auto other = std::make_shared<FakeBridge>();
        hubtest::BridgeSwap swapped(other);
        // The object remembers the bridge that made it. Releasing through the currently registered
        // one would show up in the other bridge's calls and leave this one's count at 1.
        activity->Dispose();
        EXPECT_EQ(other->calls.size(), 0u);
    }
    EXPECT_EQ(bridge_->live(), 0u);
}

TEST_F(AndroidBridgeTest, WithoutABridgeEveryCallFailsWithItsReason) {
    hubtest::BridgeSwap none(nullptr);
    auto activity = JavaObject::CurrentActivity();
    ASSERT_FALSE(activity);
    EXPECT_EQ(activity.message(), "currentActivity: no Android bridge is registered");
    EXPECT_FALSE(JavaClass("android.widget.Toast").GetStatic<int32_t>("LENGTH_SHORT"));
    EXPECT_FALSE(engine::OpenURL("market://details?id=x"));
    // A default-constructed object is null, and that is reported first, even though no bridge is
    // registered here either.
    JavaObject null;
    auto called = null.Call<bool>("isTablet");
    ASSERT_FALSE(called);
    EXPECT_EQ(called.message(), "\"isTablet\": called on a null object");
}

TEST_F(AndroidBridgeTest, StaticsAndConstructorsReachTheClassByName) {
    // The fake looks up static members by class name, a dot and the member name, so "Util" with
    // "twice" finds the handler "Util.twice".
    bridge_->staticFields["android.widget.Toast.LENGTH_SHORT"] = int32_t{0};
    bridge_->statics["Util.twice"] = [](const std::vector<BridgeValue>& args) -> engine::Result<BridgeValue> {
        return BridgeValue(std::get<int32_t>(args.at(0)) * 2);
    };
    bridge_->classes["java.lang.String"] = [](const std::vector<BridgeValue>& args) -> engine::Result<FakeBridge::Object> {
        return FakeBridge::Object{"java.lang.String", {}, {{"value", args.at(0)}}};
    };
    EXPECT_EQ(JavaClass("android.widget.Toast").GetStatic<int32_t>("LENGTH_SHORT").value(), 0);
    EXPECT_EQ(JavaClass("Util").CallStatic<int32_t>("twice", {BridgeValue(int32_t{21})}).value(), 42);
    auto text = JavaObject::Construct("java.lang.String", {std::string("hello")});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Get<std::string>("value").value(), "hello");
}

} // namespace
