#include "tools/RunOptions.h"

#include <CLI/CLI.hpp>

#ifndef HUBKIT_DEFAULT_APP_DIR
#define HUBKIT_DEFAULT_APP_DIR "samples/sampleapp"
#endif

int main(int argc, char** argv) {
    CLI::App cli{"hubkit: the mini-game hub runtime and its content tools"};
    cli.require_subcommand(1);

    tools::RunOptions run;
    run.app = HUBKIT_DEFAULT_APP_DIR;
    auto* runCommand = cli.add_subcommand("run", "run the hub on an app folder, headless");
    runCommand->add_option("--app", run.app, "app folder (StreamingAssets/, Resources/, Scenes/)")->capture_default_str();
    runCommand->add_option("--data", run.data, "persistent data folder (default: under the user's data home)");
    runCommand->add_option("--cache", run.cache, "temporary cache folder (default: under the user's cache home)");
    runCommand->add_option("--screen", run.screen, "screen size WxH")->capture_default_str();
    runCommand->add_option("--language", run.language, "system language name, e.g. English, ChineseSimplified");
    runCommand->add_flag("--offline", run.offline, "run as if the internet were not reachable");
    runCommand->add_option("--clock", run.clock, "real or virtual")
        ->check(CLI::IsMember({"real", "virtual"}))
        ->capture_default_str();
    runCommand->add_option("--stop-at", run.stopAt, "play-button, main-page or a number of seconds of game time");
    runCommand->add_flag("--press-play", run.pressPlay, "press play once the play button shows");

    CLI11_PARSE(cli, argc, argv);
    if (runCommand->parsed()) return tools::Run(run);
    return 1;
}
