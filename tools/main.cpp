#include "tools/Command.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

const char* const kExitCodes = R"(Exit codes:
  0    done; for run: the stop condition was reached (an update that failed does not change that:
       the hub goes on without it, unless --strict)
  1    a usage error: an unknown command or flag, a bad or missing value
  2    a fatal error: an unreadable app folder, a file or folder that cannot be read or written;
       for push and publish --to: no credentials, or a request the object store refused
  3    run --strict: the update failed or was cut short, an install failed, the key/value store
       could not be opened, or the code module failed to load
  4    run: --timeout passed, or the screen rested while the run waited for a --click or a
       --stop-at that could not come (the line says what it waited for and what was on screen)
  130  interrupted (Ctrl-C)
)";

// "run, publish, serve, bundle, help"
std::string CommandNames(const CLI::App& cli) {
    std::string names;
    // The empty filter makes CLI11 return every registered command; a call without arguments
    // returns just those found on the command line.
    for (const CLI::App* command : cli.get_subcommands({})) names += (names.empty() ? "" : ", ") + command->get_name();
    return names;
}

std::string Lowered(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the unsigned char cast. "The
    // x" becomes "the x".
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"hubkit: the mini-game hub runtime and its content tools", "hubkit"};
    cli.require_subcommand(0, 1);
    cli.footer(kExitCodes);
    bool version = false;
    bool verbose = false;
    cli.add_flag("--version", version, "print the version and exit");
    cli.add_flag("--verbose", verbose, "with --version: also the versions of libcurl, libzip, SQLite and OpenSSL");

    tools::Commands commands(cli);
    tools::AddRunCommand(commands);
    tools::AddPublishCommand(commands);
    tools::AddServeCommand(commands);
    tools::AddBundleCommand(commands);
    tools::AddKeygenCommand(commands);
    tools::AddVerifyCommand(commands);
    tools::AddPushCommand(commands);
    std::string topic;
    CLI::App* help = cli.add_subcommand("help", "show how hubkit or one of its commands is used");
    help->add_option("command", topic, "the command to explain");

    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // `--help` after a command shows that command's help.
        std::fputs(cli.help().c_str(), stdout);
        return tools::kExitOk;
    } catch (const CLI::ParseError& error) {
        auto chosen = cli.get_subcommands();
        std::string command = chosen.empty() ? "" : chosen.front()->get_name();
        std::string message = Lowered(error.what());
        // A word CLI11 could not place before any command is a command it does not know.
        if (chosen.empty() && dynamic_cast<const CLI::ExtrasError*>(&error))
            for (int i = 1; i < argc; ++i)
                if (argv[i][0] != '-') {
                    message = "unknown command \"" + std::string(argv[i]) + "\" (the commands: " + CommandNames(cli) + ")";
                    break;
                }
        return tools::UsageError(command.empty() ? message : command + ": " + message, command);
    }

    if (version) {
        std::fputs(tools::VersionText(verbose).c_str(), stdout);
        return tools::kExitOk;
    }
    if (verbose) return tools::UsageError("--verbose goes with --version");
    if (cli.got_subcommand(help)) {
        if (topic.empty()) {
            // The formatter itself: App::help would show the chosen command's, help's own.
            std::fputs(cli.get_formatter()->make_help(&cli, cli.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
            return tools::kExitOk;
        }
        for (CLI::App* command : cli.get_subcommands({}))
            if (command->get_name() == topic && command != help) {
                std::fputs(command->help().c_str(), stdout);
                return tools::kExitOk;
            }
        return tools::UsageError("help: no command \"" + topic + "\" (the commands: " + CommandNames(cli) + ")");
    }
    const tools::Commands::Action* action = commands.Chosen();
    if (!action) {
        // Without a command hubkit says what it can do.
        std::fputs(cli.help().c_str(), stdout);
        return tools::kExitOk;
    }
    return (*action)();
}
