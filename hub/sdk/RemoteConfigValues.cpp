/*
 * Holds one replaceable reader for the whole process; Get calls it on each lookup and caches
 * nothing.
 */
#include "hub/sdk/RemoteConfigValues.h"

namespace hub {
namespace {

// A function-local static, built on first use, so initialization order does not matter.
RemoteConfigValues::Source& CurrentSource() {
    static RemoteConfigValues::Source source;
    return source;
}

} // namespace

std::string RemoteConfigValues::Get(const std::string& key) {
    auto& source = CurrentSource();
    return source ? source(key) : std::string();
}

void RemoteConfigValues::SetSource(Source source) { CurrentSource() = std::move(source); }

void RemoteConfigValues::Reset() { CurrentSource() = nullptr; }

} // namespace hub
