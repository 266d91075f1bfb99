/*
 * Tests the notification check, the toasts and the activity helper on top of a fake Android
 * bridge. The fixtures install handlers that play the Java side and refuse wrong arguments, so a
 * successful call also proves that the right objects were passed. The bridge's call log shows what
 * was created and in which order, and its live count shows which references remain. The
 * notification status and the helper each keep one object between calls, whereas the toasts and
 * the self-disposable ask leave none behind.
 */
#include "hub/platform/AndroidNotificationStatus.h"
#include "hub/platform/AndroidProcessData.h"

#include "platform/PlatformFixture.h"

#include <gtest/gtest.h>

namespace {

using engine::BridgeObjectId;
using engine::BridgeValue;
using hub::AndroidNotificationStatus;
using hub::AndroidProcessData;
using hubtest::Answer;
using hubtest::FakeBridge;

class NotificationStatusTest : public hubtest::PlatformFixture {
protected:
    void SetUp() override {
        PlatformFixture::SetUp();
        bridge_->classes[AndroidNotificationStatus::ClassName] =
            [this](const std::vector<BridgeValue>& args) -> engine::Result<FakeBridge::Object> {
            // Accepts exactly one argument, which must be an object id and refer to the activity;
            // get_if gives null for any other kind, so a wrong argument fails without throwing.
            const auto* activity = args.size() == 1 ? std::get_if<BridgeObjectId>(&args[0]) : nullptr;
            if (!activity || !bridge_->IsActivity(*activity)) return engine::Fail("wants the activity");
            FakeBridge::Object checker{AndroidNotificationStatus::ClassName, {}, {}};
            // The handler is copied into the checker when it is made. Changing enabled_ later
            // affects only checkers constructed after that.
            checker.methods["areNotificationsEnabled"] = enabled_;
            checker.methods["toNotificationSetting"] = Answer(false);
            return checker;
        };
    }
    FakeBridge::Handler enabled_ = Answer(true);
    // Counts constructions by the "new" entries in the bridge's call log.
    size_t Made() const {
        return std::count(bridge_->calls.begin(), bridge_->calls.end(), std::string("new ") + AndroidNotificationStatus::ClassName);
    }
};

TEST_F(NotificationStatusTest, TheInstanceIsMadeOnceWithTheActivityAndKept) {
    EXPECT_EQ(AndroidNotificationStatus::AreNotificationsEnabledInternal().value(), true);
    EXPECT_TRUE(AndroidNotificationStatus::JumpToNotificationSetting());
    auto first = AndroidNotificationStatus::UtilsClass();
    ASSERT_TRUE(first);
    // Compares pointers, so both calls must hand out the very same kept object, not two equal
    // ones.
    EXPECT_EQ(*first, AndroidNotificationStatus::UtilsClass().value());
    EXPECT_EQ(Made(), 1u);
    EXPECT_EQ(std::count(bridge_->calls.begin(), bridge_->calls.end(), "toNotificationSetting"), 1);
    // Only the kept instance is still referenced: the activity was lent to its constructor.
    EXPECT_EQ(bridge_->live(), 1u);
}

TEST_F(NotificationStatusTest, TheSelfDisposableAskReleasesItsInstanceAndActivityAlsoWhenTheCallFails) {
    EXPECT_EQ(AndroidNotificationStatus::AreNotificationsEnabledSelfDisposable().value(), true);
    EXPECT_EQ(bridge_->live(), 0u);
    // This reaches the next ask because the self-disposable variant constructs a new checker every
    // time, hence the count of 2 at the end.
    enabled_ = hubtest::Throws("checker crashed");
    auto failed = AndroidNotificationStatus::AreNotificationsEnabledSelfDisposable();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), "\"areNotificationsEnabled\" threw: checker crashed");
    EXPECT_EQ(bridge_->live(), 0u);
    EXPECT_EQ(Made(), 2u);
}

class ToastTest : public hubtest::PlatformFixture {
protected:
    // The toast needs a context from the activity, a Java string, and makeText, which checks all
    // three of its arguments before it returns an object with a show method.
    void SetUp() override {
        PlatformFixture::SetUp();
        bridge_->activity["getApplicationContext"] = [this](const std::vector<BridgeValue>&) -> engine::Result<BridgeValue> {
            return BridgeValue(bridge_->Make({"Context", {}, {}}));
        };
        bridge_->classes["java.lang.String"] = [](const std::vector<BridgeValue>& args) -> engine::Result<FakeBridge::Object> {
            return FakeBridge::Object{"java.lang.String", {}, {{"text", args.at(0)}}};
        };
        bridge_->staticFields["android.widget.Toast.LENGTH_SHORT"] = int32_t{0};
        bridge_->statics["android.widget.Toast.makeText"] = [this](const std::vector<BridgeValue>& args) -> engine::Result<BridgeValue> {
            auto context = bridge_->Find(std::get<BridgeObjectId>(args.at(0)));
            auto text = bridge_->Find(std::get<BridgeObjectId>(args.at(1)));
            if (!context || context->className != "Context" || !text || std::get<int32_t>(args.at(2)) != 0)
                return engine::Fail("makeText(context, text, LENGTH_SHORT)");
            FakeBridge::Object toast{"Toast", {}, {}};
            // The text is copied out and captured by value because the show handler runs after the
            // locals of this call are gone.
            std::string shown = std::get<std::string>(text->fields["text"]);
            toast.methods["show"] = [this, shown](const std::vector<BridgeValue>&) -> engine::Result<BridgeValue> {
                shown_.push_back(shown);
                return BridgeValue();
            };
            return BridgeValue(bridge_->Make(std::move(toast)));
        };
    }
    std::vector<std::string> shown_;
};

TEST_F(ToastTest, AToastTakesTheContextAndIsMadeAndShownOnTheUiThread) {
    ASSERT_TRUE(AndroidProcessData::ToastShow("Saved"));
    ASSERT_TRUE(AndroidProcessData::ToastStringShow(42));
    ASSERT_TRUE(AndroidProcessData::ToastStringShow(2.5));
    EXPECT_EQ(shown_, (std::vector<std::string>{"Saved", "42", "2.5"}));
    // ToastShow logs its text; ToastStringShow does not.
    EXPECT_EQ(log_.Containing("Saved").size(), 1u);
    EXPECT_TRUE(log_.Containing("42").empty());
    // Only the first toast's calls are compared. The activity and its context are fetched before
    // the switch to the UI thread; the string, the length constant and makeText come after it.
    const std::vector<std::string> order(bridge_->calls.begin(), bridge_->calls.begin() + 6);
    EXPECT_EQ(order, (std::vector<std::string>{"currentActivity", "getApplicationContext", "runOnUiThread",
                                               "new java.lang.String", "static field android.widget.Toast.LENGTH_SHORT",
                                               "static android.widget.Toast.makeText"}));
    EXPECT_EQ(bridge_->live(), 0u);
}

TEST_F(ToastTest, AGivenActivityIsUsedAndAFailureOnTheUiThreadIsLogged) {
    auto activity = engine::JavaObject::CurrentActivity();
    ASSERT_TRUE(activity);
    // Drops the test's own currentActivity call from the log, so the count of 0 below speaks for
    // the toast alone.
    bridge_->calls.clear();
    ASSERT_TRUE(AndroidProcessData::ToastStringShow("hello", &*activity));
    EXPECT_EQ(std::count(bridge_->calls.begin(), bridge_->calls.end(), "currentActivity"), 0);
    EXPECT_EQ(shown_, std::vector<std::string>{"hello"});

    // Without its handler makeText fails on the UI thread, too late for the caller's result. The
    // call still succeeds, and the log is the only place the failure appears.
    bridge_->statics.clear();
    ASSERT_TRUE(AndroidProcessData::ToastStringShow("lost", &*activity));
    EXPECT_EQ(log_.Containing("AndroidProcessData: the toast \"lost\" was not shown: ").size(), 1u);
    // Without an activity the toast is refused at once, to its caller.
    bridge_->noActivity = true;
    EXPECT_FALSE(AndroidProcessData::ToastShow("nowhere"));
    // Releases the test's own reference first; a count of 0 then shows that neither toast kept
    // anything.
    activity->Dispose();
    EXPECT_EQ(bridge_->live(), 0u);
}

class AndroidHelperTest : public hubtest::PlatformFixture {};

TEST_F(AndroidHelperTest, TheInstanceFetchesTheActivityOnceAndTheStaticCallsAfreshEachTime) {
    bridge_->activity["isTablet"] = Answer(true);
    auto& helper = hub::AndroidHelper::getInstance();
    auto first = helper.getAndroidJavaObject();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, helper.getAndroidJavaObject().value());
    EXPECT_EQ(*first, &helper.androidJavaObj);
    EXPECT_TRUE(hub::AndroidHelper::isTablet().value());
    EXPECT_TRUE(hub::AndroidHelper::isTablet().value());
    // One fetch comes from the first getAndroidJavaObject, whose result is reused, and two come
    // from the isTablet calls.
    EXPECT_EQ(std::count(bridge_->calls.begin(), bridge_->calls.end(), "currentActivity"), 3);
    EXPECT_EQ(bridge_->live(), 1u);  // only the kept one
}

} // namespace
