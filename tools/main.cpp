#include "tools/Command.h"

int main(int argc, char** argv) {
    CLI::App cli{"hubkit: the mini-game hub runtime and its content tools"};
    cli.require_subcommand(1);
    for (auto& setup : tools::CommandRegistration::All()) setup(cli);
    CLI11_PARSE(cli, argc, argv);
    return tools::ExitCode();
}
