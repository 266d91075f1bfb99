#pragma once

#include <functional>
#include <string>

namespace hub {

// The raw remote values the updaters read ("main_app_urls"). The remote-configuration layer
// installs its reader as the source once it has fetched; until then, and after Reset, every key
// is absent and reads as the empty string. Main thread only.
class RemoteConfigValues {
public:
    // Returns the value's text, or the empty string when the key has no value.
    using Source = std::function<std::string(const std::string& key)>;

    static std::string Get(const std::string& key);
    static void SetSource(Source source);
    // Back to "every key absent".
    static void Reset();
};

} // namespace hub
