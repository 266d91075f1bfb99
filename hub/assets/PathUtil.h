#pragma once

#include <string>

namespace hub {

// The URL roots of the app's three file places, as the loaders put them in front of a relative
// resource path. Each ends with "/". The persistent and cache roots are file:// URLs; the
// streaming-assets root is the packaged folder as the host set it (a plain path here, read by the
// web request facility like a file:// URL).
//
// The values follow engine::Application's paths at every read, so a host that sets its paths once
// at start sees fixed values, and tests that point the app at a temp folder per case see theirs.
// Main thread only, like the paths they are built on.
class PathUtil {
public:
    // The packaged, read-only folder + "/".
    static std::string streamingAssetPath();
    // "file://" + the persistent data folder + "/".
    static std::string persistentDataPath();
    // "file://" + the temporary cache folder + "/".
    static std::string temporaryCachePath();

    // The file-system path behind a URL of these forms: a leading "file://" is removed, so
    // "file:///data/x" becomes "/data/x". Anything else is returned unchanged.
    static std::string StripFileScheme(const std::string& url);
};

} // namespace hub
