#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace hub {

// Settings the operator of a hub supplies with the app (the "settings" object of the app
// folder's "app.json"), with their defaults. Read on the main thread; the host loads them once at
// start and tests set them directly.
struct OperatorSettings {
    // A transfer that receives no byte for this long fails as a connection error.
    double downloadStallSeconds = 30.0;
    // The download queues' pace: how many waiting files start in one frame, and how many run at
    // once (a failed file keeps its place until it is stopped). Each is a positive whole number.
    int downloadStartsPerFrame = 1;
    int downloadsAtOnce = 10;
    // The built-in content servers, primary first (normally a primary and a secondary). Each is a
    // base URL that ends with "/" (one is added when missing); the updaters probe them in order.
    std::vector<std::string> contentServers;
    // Set by a host that names the content servers for one run (hubkit run --server or
    // --serve-content): they are used as they are, and the remote configuration's server list
    // does not replace them. Not an app setting.
    bool contentServersFixed = false;
    // Where the remote configuration's template is fetched; empty: "remote_config.json" at the
    // first content server.
    std::string remoteConfigUrl;
    // A fetch within this many seconds of the last successful one reuses that one (0: every
    // start fetches).
    double remoteConfigMinimumFetchSeconds = 0;
    // Where analytics events are posted: a URL, or a path at the first content server; empty:
    // they are kept in the local file only.
    std::string analyticsEndpoint;
    // Events waiting to be sent are kept up to this count; past it the oldest are dropped.
    int analyticsQueueLimit = 10000;
    // The ads configuration: the server's base URL (or a path at the first content server)
    // under which "<bundleId>/<version>.json" is fetched; empty: no download, the defaults below.
    std::string adsConfigUrl;
    // Defaults while no configuration is available: the ad network's application id, and the
    // rewarded and interstitial unit ids ("APPLOVIN-" and 16 hex digits).
    std::string adsAppId;
    std::vector<std::string> adsRewardedIds;
    std::vector<std::string> adsInterstitialIds;
    // The mediation SDK's key. A secret: never logged or shown.
    std::string adsSdkKey;
    // The description of the simulated ad units the mediation stand-in serves (a URL, or a path
    // at the first content server); empty: no unit ever fills.
    std::string adsSimulation;
    // The run-time code module: its file name under the data folder's "bytes/" (without
    // ".bytes"), the names of its metadata images there (in order), and the base64 Ed25519 public
    // key its files must be signed with (empty: they load unverified, with a warning).
    std::string codeModule;
    std::vector<std::string> codeMetadata;
    std::string codeModulePublicKey;
    // More trusted keys beside it (base64 each), for rotating the key: a hub that trusts the old
    // and the new key takes content signed by either. With any key set, file lists, package
    // descriptions, packages, listed files and code must be what a signed statement names.
    std::vector<std::string> codeModulePublicKeys;
    // A signed statement is still taken this many days after it expired (a device whose clock is
    // wrong, a publisher late to sign again); past that it is refused as a frozen answer.
    double metadataExpiryGraceDays = 7;

    // Not a setting: whether this start has logged that nothing is verified (one line per start).
    bool unverifiedWarned = false;

    // A PEM file of certificate authorities that https servers may be signed by, trusted for every
    // request of the hub besides the system's store; empty: the system's store alone. Load makes a
    // relative path absolute against the app folder; the engine's requests use it from then on.
    std::string caBundle;

    static OperatorSettings& Get();
    // Overwrites the members present in `settings`; a member of the wrong type is logged and kept.
    // Relative paths among them are taken from `appFolder` (empty: the current folder).
    static void Load(const nlohmann::json& settings, const std::string& appFolder = "");
    static void Reset();
    // A server base URL as the updaters use it: with a trailing "/".
    static std::string NormalizeServerUrl(std::string url);
    // A setting that names a URL ("https://host/path") or an absolute local path ("/srv/x.json")
    // as it is, or a relative path ("collect", "ads/") at the first content server; empty when
    // the setting is empty or names a relative path while no content server is set.
    static std::string AtContentServer(const std::string& urlOrPath);
};

} // namespace hub
