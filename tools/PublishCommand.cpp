/*
 * Ties the publish command line to the publisher. Parsing fills one shared request, and the
 * command's handler then runs Publish: it reads the app if one is named, settles the channel,
 * gives warnings, runs a real or a dry publish, prints its summary, and only then prunes old
 * versions and pushes the tree. A step that fails ends the command, so a failed publish neither
 * prunes nor pushes. Warnings and the choice of versions to prune come from PublishChecks, the
 * files from Publisher. Results go to stdout and warnings to stderr.
 */
#include "tools/Command.h"
#include "tools/PublishChecks.h"
#include "tools/PushCommand.h"
#include "tools/ProgressDisplay.h"
#include "tools/Publisher.h"

#include "engine/platform/ByteBuffer.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tools {
namespace {

// Built-in packages are written for the app whose StreamingAssets folder they go into; that app
// reads the channel its config.json chooses ("DebugMode", true when missing, reads "test").
// Publishing the other channel gives an app that never finds its updates, so it is pointed out.
void WarnOfAnotherChannel(const PublishOptions& options) {
    // This check is advice only: with no built-in folder, or a config.json that cannot be read or
    // holds no object, it stays silent and the publish goes on.
    if (options.builtinInto.empty()) return;
    std::string config = options.builtinInto + "/config.json";
    auto bytes = engine::ByteBuffer::ReadFile(config);
    if (!bytes) return;
    auto json = nlohmann::json::parse(bytes->view(), nullptr, false);
    if (!json.is_object()) return;
    // Same rule as in ReadPublishedApp: a missing or non-boolean value counts as true, so the app
    // is taken to read "test".
    bool debug = true;
    if (auto it = json.find("DebugMode"); it != json.end() && it->is_boolean()) debug = it->get<bool>();
    std::string reads = debug ? "test" : "production";
    if (reads == options.channel) return;
    std::fprintf(stderr,
                 "hubkit: publish: warning: %s has \"DebugMode\": %s, so that app reads the \"%s\" channel, not \"%s\" "
                 "(give --channel %s)\n",
                 config.c_str(), debug ? "true" : "false", reads.c_str(), options.channel.c_str(), reads.c_str());
}

// What the command line adds to the publish itself.
struct PublishRequest {
    PublishOptions options;
    std::string app;        // --app: the app the tree is for ("" = none)
    // Set when the option is parsed. The channel has a default, so its value alone cannot tell a
    // channel that was typed from one that was assumed.
    bool channelGiven = false;
    bool dryRun = false;
    int prune = 0;          // --prune KEEP: 0 keeps every version
    bool strict = false;    // --strict: a warning refuses the publish
    PushFlags push;         // --to s3://BUCKET/PREFIX: OUT is pushed there once published
};

void Warn(const std::string& line) { std::fprintf(stderr, "hubkit: publish: warning: %s\n", line.c_str()); }

// Removes the version folders --prune does not keep; each removal is one line on stdout.
int Prune(const PublishRequest& request, const std::optional<PublishedApp>& app) {
    // Two versions are kept whatever KEEP is: the one just published, which may be lower than the
    // highest, and the one the app reads. A wrapVersion of 0 means the app names none. Publishing
    // 5 with KEEP 2 beside 7, 8 and 9 keeps 9, 8 and 5 and removes 7.
    std::set<int> named{request.options.version};
    if (app && app->wrapVersion > 0) named.insert(app->wrapVersion);
    const fs::path channel = fs::path(request.options.out) / request.options.platform / request.options.channel;
    for (int version : VersionsToPrune(request.options, request.prune, named)) {
        if (request.dryRun) {
            std::printf("hubkit: publish: would prune %s\n", (channel / std::to_string(version)).c_str());
            continue;
        }
        std::error_code ec;
        fs::remove_all(channel / std::to_string(version), ec);
        // The first folder that cannot be removed ends the pruning with an error; those removed
        // before it stay removed, and Publish returns without pushing.
        if (ec) {
            SayError("publish: --prune: cannot remove " + (channel / std::to_string(version)).string() + ": " + ec.message());
            return kExitFatal;
        }
        std::printf("hubkit: publish: pruned %s\n", (channel / std::to_string(version)).c_str());
    }
    return kExitOk;
}

// Takes the request by value, as it fills in the channel and the push folder, and the request the
// parser wrote to stays as it was.
int Publish(PublishRequest request) {
    PublishOptions& options = request.options;
    if (!request.push.options.to.empty() && request.dryRun)
        return UsageError("publish: --to goes without --dry-run: a dry run writes nothing to push", "publish");
    std::optional<PublishedApp> app;
    if (!request.app.empty()) {
        auto read = ReadPublishedApp(request.app);
        if (!read) {
            SayError("publish: " + read.message());
            return kExitFatal;
        }
        app = *read;
        // The app says which channel it reads, unless the line says otherwise (then it is warned of).
        if (!request.channelGiven) options.channel = app->channel;
    }
    // Comes after the app's channel was taken, so the channel warning can only arise when
    // --channel was given and disagrees with the app.
    const auto warnings = PublishWarnings(options, app, request.channelGiven);
    // Strict mode refuses here, before the publisher runs, so nothing in OUT has changed yet.
    if (request.strict && !warnings.empty()) {
        for (const auto& warning : warnings) SayError("publish: --strict: " + warning);
        return kExitFatal;
    }
    for (const auto& warning : warnings) Warn(warning);
    WarnOfAnotherChannel(options);
    // Progress shows once a run has taken a moment, so small trees publish quietly.
    ProgressDisplay display(isatty(STDERR_FILENO) != 0);
    auto start = std::chrono::steady_clock::now();
    auto progress = [&](const std::string& phase, double fraction) {
        // Setting the system time does not move steady_clock. Nothing is shown for the first 500
        // ms; after that the percentage is rounded down, so 0.999 shows as 99% and 100% appears
        // only when the fraction reaches 1.
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) return;
        int percent = static_cast<int>(std::floor(fraction * 100));
        display.Show(static_cast<float>(fraction), "publish: " + phase + " " + std::to_string(percent) + "%", phase);
    };
    auto summary = request.dryRun ? DryRun(options, progress) : Publisher::Run(options, progress);
    display.Finish();
    if (!summary) {
        SayError("publish: " + summary.message());
        return kExitFatal;
    }
    for (const auto& line : *summary) std::printf("%s%s\n", request.dryRun ? "hubkit: publish: " : "", line.c_str());
    // Pruning waits for a publish that succeeded, so old versions go only once the new one is in
    // place. A pruning failure also stops the push below.
    if (request.prune > 0)
        if (int pruned = Prune(request, app); pruned != kExitOk) return pruned;
    if (request.push.options.to.empty()) return kExitOk;
    // OUT is the staging tree: it is pushed whole, and what the store holds already is skipped.
    request.push.options.dir = options.out;
    return PushTree(request.push, "publish");
}

} // namespace

void AddPublishCommand(Commands& commands) {
    // The handler and the --channel callback share ownership of the request, which keeps it alive
    // after this function returns; options points into it, and so do the references bound to the
    // flags below.
    auto request = std::make_shared<PublishRequest>();
    PublishOptions* options = &request->options;
    auto* command = commands.Add("publish", "write the content-server tree (and built-in packages) from a source tree",
                                 [request] { return Publish(*request); });
    command->add_option("--source", options->source, "a folder per app: mainapp/{bytes,mainapp,mainappraw}/, <sub>/{<sub>bytes,<sub>,<sub>raw}/")
        ->required();
    command->add_option("--out", options->out, "the content-server tree to write into")->required();
    command->add_option("--version", options->version, "the version folder, a whole number >= 1")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                // stol stops at the first character it cannot use, so "21x" gives 21 with used at
                // 2 and a size of 3, and is refused. Empty text and numbers beyond long throw, and
                // both end in the message below. An empty return tells CLI11 that the value is
                // accepted.
                try {
                    size_t used = 0;
                    long value = std::stol(text, &used);
                    if (used == text.size() && value >= 1 && value <= INT_MAX) return {};
                } catch (...) {
                }
                return "must be a whole number of at least 1, not \"" + text + "\"";
            },
            "N >= 1"));
    command->add_option("--platform", options->platform, "android or ios")
        ->check(CLI::IsMember({"android", "ios"}))
        ->capture_default_str();
    command->add_option("--channel", options->channel, "test (debug builds) or production (release builds)")
        ->check(CLI::IsMember({"test", "production"}))
        ->capture_default_str()
        ->each([request](const std::string&) { request->channelGiven = true; });
    command->add_option("--app", request->app,
                        "the app folder the tree is for: its channel is taken, and a version folder, channel or "
                        "key it does not read or trust is warned of")
        ->check(CLI::ExistingDirectory);
    command->add_flag("--dry-run", request->dryRun, "say what would change in OUT, and write nothing");
    command->add_flag("--strict", request->strict,
                      "refuse to publish (exit 2) where a warning would be given: a signing key others can read, "
                      "a channel, version folder or key the --app would not read or trust");
    // 0 cannot be given here; it is the value left when the option is absent, and Publish then
    // skips the pruning.
    command->add_option("--prune", request->prune,
                        "after publishing, remove all but the KEEP highest version folders of the platform and "
                        "channel (never the one published, nor the one the --app reads)")
        ->check(CLI::PositiveNumber);
    auto* into = command->add_option("--builtin-into", options->builtinInto,
                                     "also write the main app's built-in list and packages into this StreamingAssets folder");
    // Without --builtin-into the option is refused while parsing; the publisher tests the same for
    // callers that fill PublishOptions themselves.
    command->add_option("--builtin-sub", options->builtinSubs, "sub apps whose list and packages are built in too")
        ->delimiter(',')
        ->needs(into);
    command->add_option("--sign-key", options->signKeys,
                        "sign every .bytes file of the bytes packages, and each app's list, descriptions and "
                        "packages in a statement <app>.txt.sig, with this Ed25519 key (hubkit keygen); repeat it to "
                        "sign with an old and a new key while rotating")
        ->check(CLI::ExistingFile);
    command->add_option("--content-version", options->contentVersion,
                        "the statements' content version (default: one more than the app's last statement in OUT, else 1)")
        ->check(CLI::PositiveNumber);
    command->add_option("--previous", options->patches.previous,
                        "published trees (or version folders) of earlier versions to make patches from, besides "
                        "OUT's other version folders")
        ->check(CLI::ExistingDirectory);
    command->add_option("--patch-depth", options->patches.depth,
                        "make patches from the files of this many of the latest earlier versions (0: none)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    command->add_option("--patch-max-ratio", options->patches.maxRatio,
                        "keep a patch only when smaller than this fraction of its file")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    command->add_option("--expires-days", options->expiresDays, "the statements expire after this many days")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    command->add_option("--to", request->push.options.to,
                                   "then push OUT to this bucket, s3://BUCKET/PREFIX, as hubkit push does (its flags "
                                   "--endpoint, --region, --path-style ... apply)");
    // Without --to the push flags have no effect, as Publish returns before it reaches the push.
    AddPushFlags(command, request->push);
}

} // namespace tools
