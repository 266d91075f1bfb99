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
    // The run-time code module: its file name under the data folder's "bytes/" (without
    // ".bytes"), the names of its metadata images there (in order), and the base64 Ed25519 public
    // key its files must be signed with (empty: they load unverified, with a warning).
    std::string codeModule;
    std::vector<std::string> codeMetadata;
    std::string codeModulePublicKey;

    static OperatorSettings& Get();
    // Overwrites the members present in `settings`; a member of the wrong type is logged and kept.
    static void Load(const nlohmann::json& settings);
    static void Reset();
    // A server base URL as the updaters use it: with a trailing "/".
    static std::string NormalizeServerUrl(std::string url);
};

} // namespace hub
