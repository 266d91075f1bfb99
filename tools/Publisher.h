#pragma once

#include "engine/base/Result.h"
#include "tools/PatchWriter.h"
#include "engine/base/Result.h"

#include <functional>
#include <string>
#include <vector>

namespace tools {

struct PublishOptions {
    std::string source;  // a folder per app: SRC/mainapp/{bytes,mainapp,mainappraw}/, SRC/<sub>/{...}
    std::string out;     // the content-server tree; the version folder is made under it
    int version = 0;
    std::string platform = "android";
    std::string channel = "production";
    std::string builtinInto;               // an app's StreamingAssets folder, or empty
    std::vector<std::string> builtinSubs;  // sub apps whose packages also go there
    // PEM Ed25519 private keys (one, or the old and the new one while a key is rotated): every
    // ".bytes" file of the bytes packages ("bytes.zip", "<sub>bytes.zip") is published signed by
    // them with its name and its module's name and version (services/codeloader/CodeSignature.h;
    // the source files are left as they are), and beside each app's list goes its signed
    // statement "<app>.txt.sig" (hub/trust/ContentStatement.h). Empty: published as they are.
    std::vector<std::string> signKeys;
    // The statements' content version; 0: one more than the highest of the app's statements
    // already in OUT for this platform and channel (any version folder), else 1.
    int64_t contentVersion = 0;
    // The statements expire at the first midnight (UTC) at least this many days from now.
    int expiresDays = 30;
    // Patches from earlier versions of the changed files (tools/PatchWriter.h).
    PatchOptions patches;
};

// Turns a source tree into the content-server layout: per app the loose files, the file list
// "<app>.txt", the packages and their ".zip.txt" descriptions, all under
// OUT/<platform>/<channel>/<version>/; and, when asked, the built-in packages and lists for an
// app's StreamingAssets. The whole source is checked before anything is written. Each output
// file is written under a temporary name and renamed, and the file lists are written last, so a
// server that serves OUT meanwhile never offers a list whose files are not there yet. The answer
// is one summary line per app and per built-in set written, or the first failure. With a signing
// key, the signed copies of the code files are what is listed, packed and copied.
//
// `onProgress(phase, fraction)` is called one call at a time, possibly from the worker threads that
// copy files and write packages.
class Publisher {
public:
    using Progress = std::function<void(const std::string& phase, double fraction)>;
    static engine::Result<std::vector<std::string>> Run(const PublishOptions& options, const Progress& onProgress);
};

} // namespace tools
