#pragma once

#include "engine/base/Result.h"
#include "tools/Publisher.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tools {

// What `publish --app DIR` learns of the app the tree is published for: the channel its
// config.json reads ("DebugMode", true when missing, reads "test"), the version folder it reads
// ("wrapVersion") and the keys its app.json trusts ("codeModulePublicKey", "codeModulePublicKeys").
struct PublishedApp {
    std::string folder;
    std::string channel = "test";
    int wrapVersion = 0;
    std::vector<std::string> keyIds;  // hex ids of the keys it trusts
};

engine::Result<PublishedApp> ReadPublishedApp(const std::string& folder);

// The warnings a publish deserves, one line each without the "hubkit: publish: warning: " start:
// a channel that the app does not read, keys that it does not trust, code published unsigned
// for an app that sets a key or into a tree that holds signed statements, or the production
// channel taken by default with no app to say which one is meant.
std::vector<std::string> PublishWarnings(const PublishOptions& options, const std::optional<PublishedApp>& app,
                                         bool channelGiven);

// The version folders of OUT/<platform>/<channel>/ that `--prune KEEP` removes: all but the KEEP
// highest, and never one in `named` (the one just published, the ones the app reads).
std::vector<int> VersionsToPrune(const PublishOptions& options, int keep, const std::set<int>& named);

// `publish --dry-run`: what the publish would change in OUT, one line a file ("new PATH",
// "changed PATH") and a closing count, without touching OUT. The publish runs into a scratch
// folder that holds OUT's statements, so content versions count on from the same ones.
engine::Result<std::vector<std::string>> DryRun(const PublishOptions& options, const Publisher::Progress& onProgress);

} // namespace tools
