/*
 * Checks that messages addressed by object name and method name are queued by Send and delivered
 * by the next engine frame. The receiving components append what they get to one static list, and
 * the tests send, run a frame and then read that list. Deliveries that fail show up in the
 * captured engine log instead. Engine, channel and list all outlive a test, so the fixture resets
 * them.
 */
#include "engine/platform/MessageChannel.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using engine::GameObject;
using engine::MessageChannel;

// What each receiver got, with the thread it ran on.
struct Received {
    // The game object's name, with "/other" added when OtherReceiver took the message.
    std::string object;
    std::string text;
    std::thread::id thread;
};
// Separate from the engine's log, which log_ captures. It has no lock, so it relies on handlers
// running inside Frame, on the same thread that reads it.
std::vector<Received>& Log() {
    static std::vector<Received> received;
    return received;
}

class MessageReceiver : public engine::Component {
public:
    void OnPlatformAnswer(const std::string& message) {
        Log().push_back({gameObject()->name(), message, std::this_thread::get_id()});
        // Thrown after the entry is stored, so a failed delivery still counts in Log().
        if (message == "throw") throw std::runtime_error("receiver failed");
    }
};
HUBKIT_REGISTER_MESSAGE(MessageReceiver, OnPlatformAnswer);

class OtherReceiver : public engine::Component {
public:
    void OnPlatformAnswer(const std::string& message) {
        Log().push_back({gameObject()->name() + "/other", message, std::this_thread::get_id()});
    }
};
// A second class registers the same method name, so one message can reach two components of one
// object.
HUBKIT_REGISTER_MESSAGE(OtherReceiver, OnPlatformAnswer);

// Answers a message by sending one to its own object.
class Echoer : public engine::Component {
public:
    void OnEcho(const std::string& message) {
        Log().push_back({gameObject()->name(), "echo of " + message, std::this_thread::get_id()});
        // Runs in the middle of a delivery, so this answer joins the queue for the following
        // frame.
        MessageChannel::Send(gameObject()->name(), "OnPlatformAnswer", message);
    }
};
HUBKIT_REGISTER_MESSAGE(Echoer, OnEcho);

class MessageChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        MessageChannel::Clear();
        Log().clear();
    }
    void TearDown() override {
        MessageChannel::Clear();
        engine::Engine::Reset(engine::ClockKind::Virtual);
    }
    hubtest::LogCapture log_;
};

TEST_F(MessageChannelTest, AMessageSentFromAnotherThreadReachesTheNamedObjectOnTheMainThreadAtTheNextFrame) {
    auto* target = GameObject::Create("SDKManager");
    target->AddComponent<MessageReceiver>();
    target->AddComponent<OtherReceiver>();
    // Has the right method but another name; it would add entries if messages were not matched by
    // object.
    GameObject::Create("Bystander")->AddComponent<MessageReceiver>();

    std::thread platform([] {
        MessageChannel::Send("SDKManager", "OnPlatformAnswer", "first");
        MessageChannel::Send("SDKManager", "OnPlatformAnswer", "second");
    });
    // Once joined, both sends are complete, so the pending count is exact and an empty list means
    // that Send itself ran no handler.
    platform.join();
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(MessageChannel::Pending(), 2u);

    engine::Engine::Instance().Frame();
    // Every component that has the method, in the order sent, on the main thread.
    ASSERT_EQ(Log().size(), 4u);
    // Two messages to two components make four entries. The first message goes to both components,
    // in the order they were added, before the second goes to either.
    EXPECT_EQ(Log()[0].object, "SDKManager");
    EXPECT_EQ(Log()[0].text, "first");
    EXPECT_EQ(Log()[1].object, "SDKManager/other");
    EXPECT_EQ(Log()[2].text, "second");
    for (const auto& r : Log()) EXPECT_EQ(r.thread, std::this_thread::get_id());
    EXPECT_EQ(MessageChannel::Pending(), 0u);
}

TEST_F(MessageChannelTest, AMissingObjectOrMethodCostsTheMessageOneLineAndAThrowingHandlerIsContained) {
    GameObject::Create("Silent");
    GameObject::Create("Loud")->AddComponent<MessageReceiver>();
    GameObject::Create("Last")->AddComponent<MessageReceiver>();
    // All four messages go out in one frame. The first three each fail in a different way, and the
    // last shows that the queue carries on after them.
    MessageChannel::Send("Nobody", "OnPlatformAnswer", "x");
    MessageChannel::Send("Silent", "OnPlatformAnswer", "x");
    MessageChannel::Send("Loud", "OnPlatformAnswer", "throw");
    MessageChannel::Send("Last", "OnPlatformAnswer", "after");
    engine::Engine::Instance().Frame();

    EXPECT_EQ(log_.Containing("MessageChannel: no object \"Nobody\" for the message \"OnPlatformAnswer\"").size(), 1u);
    EXPECT_EQ(log_.Containing("MessageChannel: \"Silent\" has no component with the method \"OnPlatformAnswer\"").size(), 1u);
    auto thrown = log_.Containing("message \"OnPlatformAnswer\" to \"Loud\" threw: receiver failed");
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_EQ(thrown[0].type, engine::LogType::Exception);
    // One entry is the "throw" message, stored before its handler threw; the other is "after".
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[1].text, "after");
}

TEST_F(MessageChannelTest, AMessageSentWhileDeliveringWaitsForTheNextFrameAndAnInactiveObjectIsNotFound) {
    auto* echo = GameObject::Create("Echo");
    echo->AddComponent<MessageReceiver>();
    echo->AddComponent<Echoer>();
    MessageChannel::Send("Echo", "OnEcho", "one");
    // The first frame runs only OnEcho, leaving one entry. The answer it sent arrives in the
    // second frame as "one".
    engine::Engine::Instance().Frame();
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].text, "echo of one");
    engine::Engine::Instance().Frame();
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[1].text, "one");

    // Deactivated objects are treated like missing ones: the message is dropped with the same log
    // line.
    echo->SetActive(false);
    MessageChannel::Send("Echo", "OnPlatformAnswer", "three");
    engine::Engine::Instance().Frame();
    EXPECT_EQ(Log().size(), 2u);
    EXPECT_EQ(log_.Containing("no object \"Echo\"").size(), 1u);
}

} // namespace
