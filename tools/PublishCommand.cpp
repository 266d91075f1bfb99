#include "tools/Command.h"
#include "tools/ProgressDisplay.h"
#include "tools/Publisher.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace tools {
namespace {

int Publish(const PublishOptions& options) {
    // Progress shows once a run has taken a moment, so small trees publish quietly. The bar is
    // drawn in place on a terminal; elsewhere one line per tenth keeps logs readable.
    bool terminal = isatty(STDERR_FILENO) != 0;
    ProgressDisplay display(terminal);
    int step = terminal ? 100 : 10;
    auto start = std::chrono::steady_clock::now();
    auto progress = [&](const std::string& phase, double fraction) {
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) return;
        int shown = static_cast<int>(std::floor(fraction * step)) * (100 / step);
        display.Show(static_cast<float>(fraction), "publish: " + phase + " " + std::to_string(shown) + "%");
    };
    auto summary = Publisher::Run(options, progress);
    display.Finish();
    if (!summary) {
        std::fprintf(stderr, "hubkit: publish: %s\n", summary.message().c_str());
        return 1;
    }
    for (const auto& line : *summary) std::printf("%s\n", line.c_str());
    return 0;
}

const CommandRegistration registration([](CLI::App& cli) {
    auto options = std::make_shared<PublishOptions>();
    auto* command = cli.add_subcommand("publish", "write the content-server tree (and built-in packages) from a source tree");
    command->add_option("--source", options->source, "a folder per app: mainapp/{bytes,mainapp,mainappraw}/, <sub>/{<sub>bytes,<sub>,<sub>raw}/")
        ->required();
    command->add_option("--out", options->out, "the content-server tree to write into")->required();
    command->add_option("--version", options->version, "the version folder, a whole number >= 1")->required();
    command->add_option("--platform", options->platform, "android or ios")
        ->check(CLI::IsMember({"android", "ios"}))
        ->capture_default_str();
    command->add_option("--channel", options->channel, "test (debug builds) or production (release builds)")
        ->check(CLI::IsMember({"test", "production"}))
        ->capture_default_str();
    command->add_option("--builtin-into", options->builtinInto,
                        "also write the main app's built-in list and packages into this StreamingAssets folder");
    command->add_option("--builtin-sub", options->builtinSubs, "sub apps whose list and packages are built in too")
        ->delimiter(',');
    command->callback([options] { SetExitCode(Publish(*options)); });
});

} // namespace
} // namespace tools
