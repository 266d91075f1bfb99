#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace tools {

// Each hubkit subcommand lives in a file of its own and registers itself here during static
// initialisation; main() adds every registered command to the command line.
//   static const tools::CommandRegistration registration([](CLI::App& cli) { ... });
// The setup adds a subcommand to `cli` and sets its callback, which stores the exit code with
// SetExitCode.
class CommandRegistration {
public:
    using Setup = std::function<void(CLI::App& cli)>;
    explicit CommandRegistration(Setup setup);
    static const std::vector<Setup>& All();
};

void SetExitCode(int code);
int ExitCode();

} // namespace tools
