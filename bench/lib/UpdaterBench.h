#pragma once

// What the benchmarks that run the updater against a loopback content server share: pointing it
// at a data folder and the server, and taking everything down again.

#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/platform/StoredSettings.h"
#include "hub/core/OperatorSettings.h"
#include "hub/core/SQLite.h"
#include "hub/base/AppConst.h"

#include <httplib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace bench {

// A release build with its data in `data`, whose only content server is `base`, on a virtual
// clock (the frame loop still waits on real transfers) and with the log kept off stderr.
inline void SetUpUpdater(const std::filesystem::path& data, const std::string& base) {
    engine::Log::SetStderrEnabled(false);
    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::Application::SetPersistentDataPath(data.string());
    engine::StoredSettings::Reload();
    hub::AppConst::SetConfig(R"({"DebugMode": false, "wrapVersion": 1})");
    hub::OperatorSettings::Get().contentServers = {base};
}

// Resets the engine and closes the store, then stops the server and removes the benchmark's
// folder `dir`.
inline void TearDownUpdater(httplib::Server& server, std::thread& serving, const std::filesystem::path& dir) {
    engine::Engine::Reset();
    hub::SQLite::Instance().CloseDB();
    server.stop();
    serving.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace bench
