#include "tools/Command.h"
#include "tools/ProgressDisplay.h"
#include "tools/Publisher.h"

#include "engine/platform/ByteBuffer.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace tools {
namespace {

// Built-in packages are written for the app whose StreamingAssets folder they go into; that app
// reads the channel its config.json chooses ("DebugMode", true when missing, reads "test").
// Publishing the other channel gives an app that never finds its updates, so it is pointed out.
void WarnOfAnotherChannel(const PublishOptions& options) {
    if (options.builtinInto.empty()) return;
    std::string config = options.builtinInto + "/config.json";
    auto bytes = engine::ByteBuffer::ReadFile(config);
    if (!bytes) return;
    auto json = nlohmann::json::parse(bytes->view(), nullptr, false);
    if (!json.is_object()) return;
    bool debug = true;
    if (auto it = json.find("DebugMode"); it != json.end() && it->is_boolean()) debug = it->get<bool>();
    std::string reads = debug ? "test" : "production";
    if (reads == options.channel) return;
    std::fprintf(stderr,
                 "hubkit: publish: warning: %s has \"DebugMode\": %s, so that app reads the \"%s\" channel, not \"%s\" "
                 "(give --channel %s)\n",
                 config.c_str(), debug ? "true" : "false", reads.c_str(), options.channel.c_str(), reads.c_str());
}

int Publish(const PublishOptions& options) {
    WarnOfAnotherChannel(options);
    // Progress shows once a run has taken a moment, so small trees publish quietly.
    ProgressDisplay display(isatty(STDERR_FILENO) != 0);
    auto start = std::chrono::steady_clock::now();
    auto progress = [&](const std::string& phase, double fraction) {
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) return;
        int percent = static_cast<int>(std::floor(fraction * 100));
        display.Show(static_cast<float>(fraction), "publish: " + phase + " " + std::to_string(percent) + "%", phase);
    };
    auto summary = Publisher::Run(options, progress);
    display.Finish();
    if (!summary) {
        SayError("publish: " + summary.message());
        return kExitFatal;
    }
    for (const auto& line : *summary) std::printf("%s\n", line.c_str());
    return kExitOk;
}

} // namespace

void AddPublishCommand(Commands& commands) {
    auto options = std::make_shared<PublishOptions>();
    auto* command = commands.Add("publish", "write the content-server tree (and built-in packages) from a source tree",
                                 [options] { return Publish(*options); });
    command->add_option("--source", options->source, "a folder per app: mainapp/{bytes,mainapp,mainappraw}/, <sub>/{<sub>bytes,<sub>,<sub>raw}/")
        ->required();
    command->add_option("--out", options->out, "the content-server tree to write into")->required();
    command->add_option("--version", options->version, "the version folder, a whole number >= 1")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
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
        ->capture_default_str();
    auto* into = command->add_option("--builtin-into", options->builtinInto,
                                     "also write the main app's built-in list and packages into this StreamingAssets folder");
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
    command->add_option("--expires-days", options->expiresDays, "the statements expire after this many days")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
}

} // namespace tools
