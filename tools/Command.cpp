/*
 * Ties each CLI11 subcommand to the action that runs it, and prints the tool's error lines on
 * stderr. Add fills the map while the command line is being built; Chosen can find an action only
 * after the parse.
 */
#include "tools/Command.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace tools {

CLI::App* Commands::Add(const std::string& name, const std::string& description, Action action) {
    CLI::App* command = cli_.add_subcommand(name, description);
    actions_.emplace(command, std::move(action));
    return command;
}

const Commands::Action* Commands::Chosen() const {
    // Called without a filter, get_subcommands() gives the subcommands the parse met, not all that
    // were added.
    for (const CLI::App* command : cli_.get_subcommands())
        if (auto it = actions_.find(command); it != actions_.end()) return &it->second;
    return nullptr;
}

void SayError(const std::string& message) { std::fprintf(stderr, "hubkit: %s\n", message.c_str()); }

int UsageError(const std::string& message, const std::string& command) {
    SayError(message);
    std::string help = command.empty() ? "hubkit help" : "hubkit help " + command;
    std::fprintf(stderr, "hubkit: see '%s' for how it is used\n", help.c_str());
    return kExitUsage;
}

} // namespace tools
