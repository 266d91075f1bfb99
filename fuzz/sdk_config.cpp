// The ads configuration "sdkconfig.json" as the ads manager reads a download.
#include "fuzz/FuzzSupport.h"
#include "hub/sdk/SdkConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static's initializer runs once per process, at the first input and before any parsing,
    // so later inputs don't repeat QuietLog.
    static const bool quiet = (fuzz::QuietLog(), true);
    (void)quiet;
    auto config = hub::ParseSdkConfig(fuzz::Text(data, size));
    if (config) {
        // Both values of the flag are tried: neither mode may report a difference between equal
        // configurations.
        fuzz::Require(!hub::ConfigChanged(*config, *config, false) && !hub::ConfigChanged(*config, *config, true),
                      "a configuration is unchanged against itself");
        for (const auto& entry : config->vitial_phone) {
            const std::string name = hub::CacheFileName(entry.video_download_url);
            // An empty name is accepted as it is; any other must be a plain file name.
            fuzz::Require(name.empty() || hub::IsPlainFileName(name), "a cache file name stays in its folder");
        }
    }
    return 0;
}
