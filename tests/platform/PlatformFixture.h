#pragma once

#include "engine/platform/Application.h"
#include "hub/platform/AndroidHelper.h"
#include "hub/platform/AndroidNotificationStatus.h"
#include "platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hubtest {

// A fake bridge in place of the registered one, the log captured, the platform's kept
// references dropped before and after, and the application's settings reset after.
class PlatformFixture : public ::testing::Test {
protected:
    void SetUp() override {
        hub::AndroidHelper::ResetForTests();
        hub::AndroidNotificationStatus::ResetForTests();
        engine::Application::Reset();
    }
    void TearDown() override {
        hub::AndroidHelper::ResetForTests();
        hub::AndroidNotificationStatus::ResetForTests();
        engine::Application::Reset();
    }

    // Makes getAllApp answer a list of apps with these package names.
    void InstallApps(std::vector<std::string> names);

    std::shared_ptr<FakeBridge> bridge_ = std::make_shared<FakeBridge>();
    BridgeSwap swap_{bridge_};
    LogCapture log_;
};

} // namespace hubtest
