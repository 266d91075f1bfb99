#pragma once

#include "hub/sdk/EventParams.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hubtest {

// The wall-clock time the game starts at in a test world; the wall clock then follows game time.
constexpr int64_t kWorldStartMs = 1'700'000'000'000;

// Puts the persistent managers back to a fresh start over `data` (the persistent-data folder) and
// `builtIn` (the streaming-assets folder): the engine on the virtual clock, the application's
// paths, the wall clock following game time, the stored settings reread, an empty store, and
// analytics recording to <data>/analytics/events.jsonl. Call first in SetUp, before anything
// creates a manager.
void ResetWorld(const std::filesystem::path& data, const std::filesystem::path& builtIn);

// Drops what ResetWorld set up: the engine's objects and transfers first, so that nothing still
// running sees the store or the clock go.
void ClearWorld();

struct SentEvent {
    std::string name;
    hub::EventParams params;
    // The value of `key`, or "<none>".
    std::string Param(const std::string& key) const;
};

// The analytics events recorded under the persistent-data folder `data`, in order.
std::vector<SentEvent> RecordedEvents(const std::filesystem::path& data);

} // namespace hubtest
