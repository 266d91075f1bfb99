#include "tools/Command.h"
#include "tools/RunOptions.h"

#include <memory>

#ifndef HUBKIT_DEFAULT_APP_DIR
#define HUBKIT_DEFAULT_APP_DIR "samples/sampleapp"
#endif

namespace tools {
namespace {

const CommandRegistration registration([](CLI::App& cli) {
    auto run = std::make_shared<RunOptions>();
    run->app = HUBKIT_DEFAULT_APP_DIR;
    auto* command = cli.add_subcommand("run", "run the hub on an app folder, headless");
    command->add_option("--app", run->app, "app folder (StreamingAssets/, Resources/, Scenes/)")->capture_default_str();
    command->add_option("--data", run->data, "persistent data folder (default: under the user's data home)");
    command->add_option("--cache", run->cache, "temporary cache folder (default: under the user's cache home)");
    command->add_option("--screen", run->screen, "screen size WxH")->capture_default_str();
    command->add_option("--language", run->language, "system language name, e.g. English, ChineseSimplified");
    command->add_flag("--offline", run->offline, "run as if the internet were not reachable");
    command->add_option("--clock", run->clock, "real or virtual")
        ->check(CLI::IsMember({"real", "virtual"}))
        ->capture_default_str();
    command->add_option("--stop-at", run->stopAt, "play-button, main-page or a number of seconds of game time");
    command->add_flag("--press-play", run->pressPlay, "press play once the play button shows");
    command->add_option("--server", run->servers, "a content server's base URL, in place of the app's list (once or twice)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--serve-content", run->serveContent,
                        "serve this content tree on 127.0.0.1 during the run and update from it");
    command->add_option("--install", run->install,
                        "install this sub app from the content server once the play button shows");
    command->callback([run] { SetExitCode(Run(*run)); });
});

} // namespace
} // namespace tools
