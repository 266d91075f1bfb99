/*
 * Checks the order of calls, the returned counts and the removal rules of the Messenger event bus.
 * The bus is static and shared by all tests, so the fixture empties it before and after each one.
 * Listeners record their calls in local variables of the test.
 */
#include "hub/util/Messenger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class MessengerTest : public ::testing::Test {
protected:
    void SetUp() override { hub::Messenger::Cleanup(); }
    // The listeners hold references to locals that are gone by now, so none may be left for a
    // later dispatch.
    void TearDown() override { hub::Messenger::Cleanup(); }
};

TEST_F(MessengerTest, DispatchCallsTheEventsListenersInOrderAndOnlyThem) {
    std::vector<std::string> calls;
    hub::Messenger::AddListener("win", [&] { calls.push_back("a"); });
    hub::Messenger::AddListener("lose", [&] { calls.push_back("other"); });
    hub::Messenger::AddListener("win", [&] { calls.push_back("b"); });

    EXPECT_EQ(hub::Messenger::DispatchEvent("win"), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(hub::Messenger::DispatchEvent("nobody"), 0);
}

TEST_F(MessengerTest, ListenersThatChangeTheBusDuringADispatchDoNotDisturbIt) {
    std::vector<std::string> calls;
    // Both ids are captured by reference and read only when the listener runs, by which time the
    // AddListener calls have filled them in.
    hub::Messenger::ListenerId second = 0;
    hub::Messenger::ListenerId first = hub::Messenger::AddListener("go", [&] {
        calls.push_back("first");
        // Removing itself and a later listener, adding one, and clearing the bus all take
        // effect from the next dispatch.
        hub::Messenger::RemoveListener("go", first);
        hub::Messenger::RemoveListener("go", second);
        hub::Messenger::AddListener("go", [&] { calls.push_back("added"); });
    });
    second = hub::Messenger::AddListener("go", [&] {
        calls.push_back("second");
        hub::Messenger::Cleanup();
    });

    // The second listener still runs although the first removed it. Its Cleanup then also drops
    // the "added" listener, which leaves a count of 0.
    EXPECT_EQ(hub::Messenger::DispatchEvent("go"), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(hub::Messenger::ListenerCount("go"), 0);
    EXPECT_EQ(hub::Messenger::DispatchEvent("go"), 0);
}

TEST_F(MessengerTest, AThrowingListenerIsContainedAndTheOthersRun) {
    int ran = 0;
    hub::Messenger::AddListener("e", [] { throw std::runtime_error("boom"); });
    hub::Messenger::AddListener("e", [&] { ++ran; });
    // The count includes the listener that threw, so it is 2 while ran is 1.
    EXPECT_EQ(hub::Messenger::DispatchEvent("e"), 2);
    EXPECT_EQ(ran, 1);
}

TEST_F(MessengerTest, RemoveAndCleanup) {
    int ran = 0;
    const auto id = hub::Messenger::AddListener("e", [&] { ++ran; });
    hub::Messenger::AddListener("f", [&] { ++ran; });
    EXPECT_EQ(hub::Messenger::AddListener("e", {}), 0u);  // an empty listener is not kept
    hub::Messenger::RemoveListener("e", id);
    // An unknown id, or a known id under an unknown event, is ignored.
    hub::Messenger::RemoveListener("e", 999);
    hub::Messenger::RemoveListener("unknown", id);
    EXPECT_EQ(hub::Messenger::DispatchEvent("e"), 0);
    hub::Messenger::Cleanup();
    EXPECT_EQ(hub::Messenger::DispatchEvent("f"), 0);
    EXPECT_EQ(ran, 0);
}

} // namespace
