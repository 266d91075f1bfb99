/*
 * Surrounds a publish with checks: it reads what an app expects of the tree, turns mismatches into
 * warning lines, picks the version folders that may go, and plays a publish through without
 * writing to the real tree. The app's facts are read first and handed to the warnings, which
 * compare them with the options. The dry run calls the same Publisher::Run as a real publish, on a
 * scratch folder, and compares the files it made with those of OUT byte for byte. No state is kept
 * between calls.
 */
#include "tools/PublishChecks.h"
#include "engine/base/FileDescriptor.h"

#include "engine/platform/ByteBuffer.h"
#include "hub/trust/ContentStatement.h"
#include "hub/base/ContentLayout.h"
#include "services/codeloader/CodeSignature.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace tools {
namespace {

// A key that does not parse gives an empty id rather than an error. ReadPublishedApp still adds it
// to the list, so the app goes on counting as one that sets a key.
std::string KeyIdOf(const std::string& base64) {
    auto key = services::CodePublicKey::FromBase64(base64);
    return key ? services::KeyIdText(key->id()) : "";
}

// The files of a folder tree by their path relative to it.
std::map<std::string, fs::path> FilesOf(const fs::path& root) {
    // A missing root gives an empty map, not a failure: on a first publish of a version the dry
    // run then finds nothing to compare with and calls its files new. The map also sorts by path,
    // which fixes the order of the dry run's lines.
    std::map<std::string, fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) files[fs::relative(it->path(), root, ec).string()] = it->path();
    return files;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    auto left = engine::ByteBuffer::ReadFile(a.string());
    auto right = engine::ByteBuffer::ReadFile(b.string());
    return left && right && left->view() == right->view();
}

// Whether the version folder already holds a signed statement for one of the source's apps.
bool HoldsStatements(const PublishOptions& options) {
    const fs::path folder = fs::path(options.out) / options.platform / options.channel / std::to_string(options.version);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(options.source, ec)) {
        const std::string app = entry.path().filename().string();
        if (fs::exists(folder / hub::ContentStatement::FileName(app), ec)) return true;
    }
    return false;
}

} // namespace

engine::Result<PublishedApp> ReadPublishedApp(const std::string& folder) {
    PublishedApp app;
    app.folder = folder;
    const std::string configPath = folder + "/StreamingAssets/config.json";
    auto config = engine::ByteBuffer::ReadFile(configPath);
    if (!config) return engine::Fail("--app: " + config.message(), config.kind());
    // With exceptions switched off, text that is not JSON parses to a discarded value, which
    // is_object() turns down along with arrays and plain values.
    auto json = nlohmann::json::parse(config->view(), nullptr, false);
    if (!json.is_object()) return engine::Fail("--app: " + configPath + " is not a JSON object", engine::ErrorKind::Invalid);
    // A missing or non-boolean DebugMode leaves the default "test" in place, and a missing
    // wrapVersion leaves 0, which PublishWarnings takes as no version stated.
    if (auto it = json.find("DebugMode"); it != json.end() && it->is_boolean())
        app.channel = it->get<bool>() ? "test" : "production";
    if (auto it = json.find("wrapVersion"); it != json.end() && it->is_number_integer()) app.wrapVersion = it->get<int>();

    const std::string appJson = folder + "/app.json";
    // Unlike config.json, app.json is optional: when it cannot be read, the app has no key ids.
    // One that is read but holds no object is an error.
    if (auto text = engine::ByteBuffer::ReadFile(appJson)) {
        auto settings = nlohmann::json::parse(text->view(), nullptr, false);
        if (!settings.is_object()) return engine::Fail("--app: " + appJson + " is not a JSON object", engine::ErrorKind::Invalid);
        // The two branches have the common type json by value, so s is bound to a temporary that
        // lives as long as the reference does.
        const nlohmann::json& s = settings.contains("settings") ? settings["settings"] : nlohmann::json::object();
        if (s.is_object()) {
            if (auto it = s.find("codeModulePublicKey"); it != s.end() && it->is_string() && !it->get<std::string>().empty())
                app.keyIds.push_back(KeyIdOf(it->get<std::string>()));
            if (auto it = s.find("codeModulePublicKeys"); it != s.end() && it->is_array())
                for (const auto& key : *it)
                    if (key.is_string()) app.keyIds.push_back(KeyIdOf(key.get<std::string>()));
        }
    }
    return app;
}

std::vector<std::string> PublishWarnings(const PublishOptions& options, const std::optional<PublishedApp>& app,
                                         bool channelGiven) {
    std::vector<std::string> warnings;
    if (app && app->channel != options.channel)
        warnings.push_back("the app " + app->folder + " reads the \"" + app->channel + "\" channel, not \"" +
                           options.channel + "\" (its config.json \"DebugMode\"; give --channel " + app->channel + ")");
    if (app && app->wrapVersion != 0 && app->wrapVersion != options.version)
        warnings.push_back("the app " + app->folder + " reads version folder " + std::to_string(app->wrapVersion) +
                           ", not " + std::to_string(options.version) + " (its config.json \"wrapVersion\")");
    // Without an app and without --channel nothing tells which channel was meant. With a built-in
    // folder this line is left out, as WarnOfAnotherChannel then reads the channel from that
    // folder's config.json.
    if (!app && !channelGiven && options.builtinInto.empty())
        warnings.push_back("publishing the \"production\" channel, the default, which only release builds read; debug "
                           "builds read \"test\" (give --channel, or --app to take the app's)");
    for (const auto& path : options.signKeys) {
        struct stat info;
        // Mode 0600 gives no warning, 0640 names the group and 0644 names every user. A path that
        // stat cannot reach is passed over here and left to the publisher, which fails when it
        // cannot read the key.
        if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)))
            warnings.push_back("the private key " + path + " can be read by " +
                               ((info.st_mode & S_IROTH) ? "every user" : "its group") + ": anyone who reads it "
                               "can sign content every hub takes (chmod 600 it)");
    }
    if (options.signKeys.empty()) {
        // At most one of the two warnings is given: the tree is searched for statements only when
        // there is no app or the app sets no key.
        if (app && !app->keyIds.empty())
            warnings.push_back("the app " + app->folder + " trusts a key (codeModulePublicKey), but nothing is signed: "
                               "its hubs will refuse this content (give --sign-key)");
        else if (HoldsStatements(options))
            warnings.push_back(options.out + " holds signed statements for these apps, but nothing is signed: they no "
                               "longer match the files, and hubs with a key will refuse them (give --sign-key)");
    } else if (app && !app->keyIds.empty()) {
        for (const auto& path : options.signKeys) {
            auto pem = engine::ByteBuffer::ReadFile(path);
            auto key = pem ? services::CodeSigningKey::FromPem(pem->view())
                           : engine::Result<services::CodeSigningKey>(pem.error());
            if (!key) continue;  // the publish itself says why
            const std::string id = services::KeyIdText(key->publicKey().id());
            if (std::find(app->keyIds.begin(), app->keyIds.end(), id) == app->keyIds.end())
                warnings.push_back("--sign-key " + path + " (key " + id + ") is not a key the app " + app->folder +
                                   " trusts");
        }
    }
    return warnings;
}

// Take folders 3, 5, 8 and 9 with a keep of 2 and 3 in named: sorted down to 9, 8, 5, 3, the first
// two stay, 3 is spared by name and only 5 is returned. A named version outside the highest is
// thus kept in addition to them. A channel folder that does not exist gives an empty result.
std::vector<int> VersionsToPrune(const PublishOptions& options, int keep, const std::set<int>& named) {
    const fs::path channel = fs::path(options.out) / options.platform / options.channel;
    std::vector<int> versions;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(channel, ec)) {
        if (!entry.is_directory(ec)) continue;
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        // strtol stops at the first character that is no digit, so the test of *end refuses
        // "21old", and the text comparison refuses "021" and "+21", which have the same value as
        // "21". A number too large for long comes back as LONG_MAX and fails the tests below.
        long value = std::strtol(name.c_str(), &end, 10);
        // Only the folders publish makes: a whole number of at least 1, written plainly.
        if (name.empty() || *end || value < 1 || value > INT32_MAX || std::to_string(value) != name) continue;
        versions.push_back(static_cast<int>(value));
    }
    std::sort(versions.rbegin(), versions.rend());
    std::vector<int> pruned;
    for (size_t i = static_cast<size_t>(std::max(keep, 0)); i < versions.size(); ++i)
        if (!named.count(versions[i])) pruned.push_back(versions[i]);
    return pruned;
}

engine::Result<std::vector<std::string>> DryRun(const PublishOptions& options, const Publisher::Progress& onProgress) {
    std::string pattern = (fs::temp_directory_path() / "hubkit-publish-dry-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return engine::Fail("cannot create a scratch folder: " + engine::ErrnoText(), engine::ErrorKind::Io);
    const fs::path scratch = pattern;
    // Declared before anything is put into the scratch folder, so the folder goes on each way out,
    // also when the trial publish fails.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{scratch};

    // The statements already published count the content versions on; nothing else is needed.
    const fs::path channel = fs::path(options.out) / options.platform / options.channel;
    std::error_code ec;
    for (const auto& [relative, path] : FilesOf(channel)) {
        if (!relative.ends_with(".txt.sig")) continue;
        fs::create_directories((scratch / "out" / options.platform / options.channel / relative).parent_path(), ec);
        fs::copy_file(path, scratch / "out" / options.platform / options.channel / relative, ec);
    }
    PublishOptions trial = options;
    trial.out = (scratch / "out").string();
    // Patches come from OUT's earlier versions, as a real publish's do.
    trial.patches.standsFor = options.out;
    if (!options.builtinInto.empty()) {
        trial.builtinInto = (scratch / "builtin").string();
        fs::create_directories(trial.builtinInto, ec);
    }
    HUBKIT_TRY(Publisher::Run(trial, onProgress));

    std::vector<std::string> lines;
    size_t added = 0, changed = 0, same = 0;
    // Compares in one direction: it walks the files just made, so a file that exists only in OUT
    // gets no line and no count. The shown path is built from the real place, not the scratch
    // folder, and unchanged files are only counted.
    auto compare = [&](const fs::path& made, const fs::path& existing, const std::string& shownAs) {
        const auto before = FilesOf(existing);
        for (const auto& [relative, path] : FilesOf(made)) {
            // Unsigned, the publish writes no statement: those in the scratch folder are OUT's own.
            if (options.signKeys.empty() && relative.ends_with(".txt.sig")) continue;
            auto it = before.find(relative);
            if (it == before.end()) {
                lines.push_back("new " + (fs::path(shownAs) / relative).string());
                ++added;
            } else if (!SameBytes(path, it->second)) {
                lines.push_back("changed " + (fs::path(shownAs) / relative).string());
                ++changed;
            } else {
                ++same;
            }
        }
    };
    const std::string version = std::to_string(options.version);
    compare(scratch / "out" / options.platform / options.channel / version, channel / version,
            (channel / version).string());
    if (!options.builtinInto.empty()) compare(trial.builtinInto, options.builtinInto, options.builtinInto);
    lines.push_back("dry run: " + std::to_string(added) + " new, " + std::to_string(changed) + " changed, " +
                    std::to_string(same) + " unchanged; nothing was written");
    return lines;
}

} // namespace tools
