/*
 * Declares the flags of `hubkit run` and checks the form of their values during the parse. One
 * RunOptions object, shared by the callbacks, receives the values, and the command's action then
 * hands a copy of it to Run. Each problem function turns a yes-or-no rule into the message the
 * parser reports. The options keep the screen size as text, so whoever needs its numbers calls
 * ParseScreen again.
 */
#include "tools/Command.h"
#include "tools/RunOptions.h"
#include "tools/StopCondition.h"

#include "hub/base/AppName.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace tools {
namespace {

// A check of one value: "" when it is good, otherwise what is wrong with it.
CLI::Validator Check(std::string description, std::function<std::string(const std::string&)> check) {
    // CLI11 lets a validator rewrite the value through its reference; passing it on as const means
    // a check can only accept or refuse, and the field gets the text as typed.
    return CLI::Validator([check = std::move(check)](std::string& value) { return check(value); }, std::move(description));
}

std::string ScreenProblem(const std::string& text) {
    if (ParseScreen(text)) return {};
    return "wants WxH in pixels, e.g. 1920x1080, not \"" + text + "\"";
}

std::string StopAtProblem(const std::string& text) {
    if (MakeStopCondition(text)) return {};
    return "wants play-button, main-page or a number of seconds of game time, or scene:NAME, not \"" + text + "\"";
}

std::string ClickProblem(const std::string& text) {
    // The empty test has to come first, because back() on an empty string is undefined. "A//B" and
    // "A/" are refused, since each would hold an empty name.
    if (!text.empty() && text.find("//") == std::string::npos && text.back() != '/') return {};
    return "wants the path of a button's object, names joined by \"/\" (MainPage/Apps/Content/0/level1), not \"" + text + "\"";
}

std::string LaunchSceneProblem(const std::string& text) {
    // A slash, "." or ".." would lead out of the one folder the name is looked up in. The dots are
    // refused only as the whole text, so "level.1" passes.
    if (!text.empty() && text.find('/') == std::string::npos && text != "." && text != "..") return {};
    return "wants the name of a built-in scene of the app (a file of its Scenes/ folder without .json), not \"" + text + "\"";
}

std::string ServerProblem(const std::string& text) {
    // rfind with position 0 can match only at the start, so this is a prefix test, and a
    // case-sensitive one.
    if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) return {};
    return "wants an http:// or https:// base URL, not \"" + text + "\"";
}

std::string AppNameProblem(const std::string& text) {
    if (hub::IsValidAppName(text)) return {};
    return "\"" + text + "\" is not a sub app name: " + hub::kAppNameRule;
}

} // namespace

// Cuts the text at the first "x" and wants stoi to use up each side. "1920x1080" gives x = 4 and
// used = 4 both times; "1920x1080x2" leaves "1080x2", of which stoi uses 4 of 6 characters, so it
// is refused.
std::optional<ScreenSize> ParseScreen(const std::string& text) {
    auto x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    ScreenSize size;
    try {
        size_t used = 0;
        size.width = std::stoi(text.substr(0, x), &used);
        if (used != x) return std::nullopt;
        std::string rest = text.substr(x + 1);
        size.height = std::stoi(rest, &used);
        if (used != rest.size()) return std::nullopt;
    } catch (...) {
        // stoi throws on a side without digits, as in "x1080", and on a number too big for int;
        // both count as bad text.
        return std::nullopt;
    }
    // stoi takes a sign, so "-5x10" gets this far and is stopped here.
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return size;
}

void AddRunCommand(Commands& commands) {
    // CLI11 keeps references to these fields and writes them during the parse, after this function
    // has returned. The lambdas that capture `run` share its ownership and keep it alive until
    // then.
    auto run = std::make_shared<RunOptions>();
    auto* command = commands.Add("run", "run the hub on an app folder, headless", [run] { return Run(*run); });
    command->add_option("--app", run->app, "app folder (StreamingAssets/, Resources/, Scenes/); default: the sample app");
    command->add_option("--data", run->data, "persistent data folder (default: under the user's data home)");
    command->add_option("--cache", run->cache, "temporary cache folder (default: under the user's cache home)");
    command->add_option("--screen", run->screen, "screen size WxH")
        ->check(Check("WxH", ScreenProblem))
        ->capture_default_str();
    command->add_option("--language", run->language, "system language name, e.g. English, ChineseSimplified");
    command->add_flag("--offline", run->offline, "run as if the internet were not reachable");
    command->add_option("--clock", run->clock, "real or virtual")
        ->check(CLI::IsMember({"real", "virtual"}))
        ->capture_default_str();
    command->add_option("--stop-at", run->stopAt, "play-button, main-page, scene:NAME or a number of seconds of game time")
        ->check(Check("WHEN", StopAtProblem));
    command->add_flag("--press-play", run->pressPlay, "press play once the play button shows");
    command->add_option("--click", run->clicks,
                        "press the button at this object path once it is active and interactable (repeatable, in order)")
        ->check(Check("PATH", ClickProblem))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--launch-scene", run->launchScene, "start in this built-in scene instead of the app's launch scene")
        ->check(Check("NAME", LaunchSceneProblem));
    auto* servers = command
                        ->add_option("--server", run->servers,
                                     "a content server's base URL, in place of the app's list (once or twice)")
                        ->check(Check("URL", ServerProblem))
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* serve = command->add_option("--serve-content", run->serveContent,
                                      "serve this content tree on 127.0.0.1 during the run and update from it "
                                      "(default for the sample app: its own tree)")
                      ->check(CLI::ExistingDirectory);
    auto* noServe = command->add_flag("--no-serve-content", run->noServeContent,
                                      "update the sample app from its built-in server list instead of its own tree");
    // excludes works both ways: --serve-content fails the parse together with either of the other
    // two, while --server and --no-serve-content may be combined.
    servers->excludes(serve);
    noServe->excludes(serve);
    command->add_option("--install", run->install, "install this sub app from the content server once the play button shows")
        ->check(Check("NAME", AppNameProblem));
    command->add_flag("--strict", run->strict,
                      "exit 3 when the update, an install, the key/value store or the code module failed");
    // Zero is refused although the field uses it for no limit; leaving the flag out gives that.
    command->add_option("--timeout", run->timeout,
                        "end the run with exit 4 after this many seconds of game time, saying what it still waited for")
        ->check(CLI::PositiveNumber);
    // Zero is allowed here, as it means never. The field is an optional, so an explicit 0 can be
    // told from a flag not given, which has its own default.
    command->add_option("--rest-timeout", run->restTimeout,
                        "end the run with exit 4 once the screen has not changed for this many seconds of game time "
                        "while a --click or --stop-at waits; 0 never (default 30; never with --window)")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--log-level", run->logLevel, "the lowest level shown on stderr: error, warning, info or debug")
        ->check(CLI::IsMember({"error", "warning", "info", "debug"}))
        ->capture_default_str();
    command->add_option("--log-time", run->logTime, "time stamps: start (seconds since the start) or wall (local time)")
        ->check(CLI::IsMember({"start", "wall"}))
        ->capture_default_str();
    command->add_flag("--log-json", run->logJson, "write the log as one JSON object per line");
    command->add_option("--log-file", run->logFile, "also keep the whole log, every level, in this file");
    command->add_option("--summary-json", run->summaryJson,
                        "write the summary's facts to this file as JSON at the end of the run");
    AddPictureOptions(*command, run->pictures);
    // The validator sees each URL alone, so the count is checked once the command's values are
    // stored. A third --server makes the size 3 and ends in a parse error, as a malformed URL
    // does.
    command->parse_complete_callback([run] {
        if (run->servers.size() > 2)
            throw CLI::ValidationError("--server", "is given once or twice (a primary and a secondary server)");
    });
}

} // namespace tools
