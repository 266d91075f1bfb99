#pragma once

#include <functional>
#include <map>
#include <string>

// CLI11 is large; only the files that build the command line include it.
namespace CLI {
class App;
}

namespace tools {

// The exit codes of every hubkit command.
enum ExitCode : int {
    kExitOk = 0,           // done (for `run`: the stop condition was reached)
    kExitUsage = 1,        // the command line is wrong: a bad flag, value or command
    kExitFatal = 2,        // the work could not be done: an unreadable folder, a file that cannot be written
    kExitStrict = 3,       // `run --strict`: the update, an install, the store or the code module failed
    kExitTimedOut = 4,     // `run`: --timeout passed, or the screen rested while the run waited for what never came
    kExitInterrupted = 130 // stopped by Ctrl-C
};

// The subcommands of the command line. Each Add*Command function adds one; main runs the action
// of the one that was given once the whole line has parsed.
class Commands {
public:
    using Action = std::function<int()>;
    explicit Commands(CLI::App& cli) : cli_(cli) {}

    CLI::App* Add(const std::string& name, const std::string& description, Action action);
    // The action of the parsed subcommand; nullptr when none was given.
    const Action* Chosen() const;
    CLI::App& cli() { return cli_; }

private:
    CLI::App& cli_;
    std::map<const CLI::App*, Action> actions_;
};

void AddRunCommand(Commands& commands);
void AddPublishCommand(Commands& commands);
void AddServeCommand(Commands& commands);
void AddBundleCommand(Commands& commands);
void AddKeygenCommand(Commands& commands);
void AddVerifyCommand(Commands& commands);
void AddPushCommand(Commands& commands);

// "hubkit: MESSAGE" on stderr.
void SayError(const std::string& message);
// A usage error: the line, and where to read how the command is used.
int UsageError(const std::string& message, const std::string& command = "");

// "hubkit 0.1.0", and with `verbose` the versions of the libraries in use, a line each.
std::string VersionText(bool verbose);

} // namespace tools
