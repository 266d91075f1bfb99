#pragma once

#include "engine/core/Component.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/routine/Routine.h"
#include "engine/routine/Waits.h"
#include "engine/base/Log.h"
#include "engine/web/WebRequestSystem.h"
#include "hub/core/OperatorSettings.h"
#include "hub/net/DownloadRequest.h"
#include "support/LogCapture.h"
#include "support/LoopbackSocket.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace nettest {

namespace fs = std::filesystem;

using hubtest::ClosedPort;

using hubtest::ReadFile;
using hubtest::WriteFile;

// What a download request reported through OnProgress, poll by poll.
struct ProgressLog {
    std::vector<float> values;
    void Attach(hub::DownloadRequest& request) {
        request.OnProgress = [this](float p) { values.push_back(p); };
    }
};

// The world of one download test: a virtual clock, a temporary folder, the operator's settings
// at their defaults and the log lines collected.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        hub::OperatorSettings::Reset();
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("hubkit-net-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
    }

    void TearDown() override {
        // The engine first: dropping its transfers closes their connections, so servers stop at once.
        engine::Engine::Reset(engine::ClockKind::Virtual);
        hub::OperatorSettings::Reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A step waiting on a download request as its callers do, counting the runner's polls.
    struct Waiter {
        hub::DownloadRequest* request;
        size_t polls = 0;
        bool ended = false;
        bool keepWaiting() {
            ++polls;
            return request->keepWaiting();
        }
    };
    static engine::Routine AwaitRequest(std::shared_ptr<Waiter> waiter) {
        co_await engine::KeepWaiting<Waiter>(waiter);
        waiter->ended = true;
    }
    class WaitOwner : public engine::Component {};

    // Starts a step that waits on `request`; the frame loop polls it once per frame from then on.
    static std::shared_ptr<Waiter> StartWaiting(hub::DownloadRequest& request) {
        auto waiter = std::make_shared<Waiter>(Waiter{&request});
        engine::GameObject::Create("waiter")->AddComponent<WaitOwner>()->StartRoutine(AwaitRequest(waiter));
        return waiter;
    }
    static bool RunUntil(const std::function<bool()>& done, size_t maxFrames = 5000) {
        return engine::Engine::Instance().RunUntil(done, maxFrames);
    }
    // Waits on `request` until the wait ends. Returns the number of polls, or 0 when the wait did
    // not end within the frame limit.
    static size_t WaitFor(hub::DownloadRequest& request, size_t maxFrames = 5000) {
        auto waiter = StartWaiting(request);
        return RunUntil([&] { return waiter->ended; }, maxFrames) ? waiter->polls : 0;
    }

    static size_t transferCount() {
        return engine::Engine::Instance().System<engine::WebRequestSystem>().transferCount();
    }

    std::vector<std::string> Lines(engine::LogType type) const { return log_.Lines(type); }
    bool Logged(engine::LogType type, const std::string& line) const {
        for (auto& text : log_.Lines(type))
            if (text == line) return true;
        return false;
    }

    // Before the fixture's other state, so it is gone last: workers log until the engine stops.
    hubtest::LogCapture log_;
    fs::path dir_;
};

} // namespace nettest
