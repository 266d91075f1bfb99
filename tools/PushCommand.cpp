/*
 * Turns the command line of a push into PushOptions, runs it and reports the outcome. AddPushFlags
 * binds the options to a PushFlags, and PushTree then checks the addresses, fills in credentials,
 * region and addressing, and hands over to Pusher::Run. Both callbacks it passes write to one
 * ProgressDisplay from worker threads. The display is finished before the error or the summary is
 * printed.
 */
#include "tools/PushCommand.h"

#include "tools/Command.h"
#include "tools/ProgressDisplay.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace tools {
namespace {

// "12.3 MB": the size as the summary line gives it.
std::string Megabytes(int64_t bytes) {
    // Decimal megabytes of 1,000,000 bytes, unlike the MiB of the size flags: a 64 MiB file shows
    // as "67.1 MB".
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

bool IsEndpoint(const std::string& url) {
    std::string rest;
    if (url.rfind("http://", 0) == 0) rest = url.substr(7);
    else if (url.rfind("https://", 0) == 0) rest = url.substr(8);
    else return false;
    while (rest.ends_with('/')) rest.pop_back();
    return !rest.empty() && rest.find_first_of("/?#@ ") == std::string::npos;
}

} // namespace

// The parser keeps references into flags and writes through them later, so flags must outlive the
// parsing of the command line.
void AddPushFlags(CLI::App* command, PushFlags& flags) {
    command->add_option("--endpoint", flags.endpoint,
                        "the store's S3 endpoint, http(s)://HOST[:PORT], for any S3-compatible store (default: the "
                        "provider's regional endpoint)");
    command->add_option("--region", flags.region, "the region requests are signed for (default: AWS_REGION, "
                                                  "AWS_DEFAULT_REGION, else us-east-1)");
    auto* path = command->add_flag("--path-style", flags.pathStyle,
                                   "address the bucket as ENDPOINT/BUCKET/KEY (the default with --endpoint)");
    command->add_flag("--virtual-host", flags.virtualHost, "address the bucket as BUCKET.HOST/KEY (the default without --endpoint)")
        ->excludes(path);
    // The check refuses negative numbers, so the default of -1, which means "no-cache", is reached
    // only by leaving the flag out.
    command->add_option("--list-max-age", flags.options.listMaxAge,
                        "let a CDN keep lists, statements and configurations this many seconds (default: no-cache, "
                        "it asks the store each time)")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--jobs", flags.options.jobs, "objects uploaded at once")->check(CLI::Range(1, 64))->capture_default_str();
    // At the upper bound of 2^20 MiB the shift to bytes in PushTree gives 2^40, well within
    // int64_t.
    command->add_option("--multipart-threshold", flags.thresholdMiB, "files larger than this many MiB go in parts")
        ->check(CLI::Range(int64_t{5}, int64_t{1} << 20))
        ->capture_default_str();
    // The lower bound equals the 5 MiB floor that UploadInParts applies, so a part size given here
    // is used unchanged. The upper bound is 5120 MiB, or 5 GiB.
    command->add_option("--part-size", flags.partMiB, "the size of each part in MiB")
        ->check(CLI::Range(int64_t{5}, int64_t{5} << 10))
        ->capture_default_str();
    command->add_flag("--verbose", flags.options.verbose, "a line per object uploaded");
}

// Works on its own copy of the flags, so the credentials and derived values written below do not
// reach the caller's. Mistakes in the addresses are reported before credentials are looked for.
int PushTree(PushFlags flags, const std::string& command) {
    PushOptions& options = flags.options;
    if (!flags.endpoint.empty() && !IsEndpoint(flags.endpoint))
        return UsageError(command + ": --endpoint must be http(s)://HOST[:PORT], not \"" + flags.endpoint + "\"", command);
    if (auto location = ParseS3Url(options.to); !location) return UsageError(command + ": " + location.message(), command);
    auto credentials = FindS3Credentials([](const char* name) { return std::getenv(name); });
    if (!credentials) {
        SayError(command + ": " + credentials.message());
        return kExitFatal;
    }
    options.store.credentials = *credentials;
    options.store.endpoint = flags.endpoint;
    options.store.region = flags.region;
    // The flag wins, then the first variable that is not empty. One that is set but empty leaves
    // the region empty, so the next is tried.
    for (const char* variable : {"AWS_REGION", "AWS_DEFAULT_REGION"})
        if (options.store.region.empty() && std::getenv(variable)) options.store.region = std::getenv(variable);
    if (options.store.region.empty()) options.store.region = "us-east-1";
    // With a custom endpoint, path style is used unless --virtual-host is given; without one, only
    // --path-style turns it on.
    options.store.pathStyle = flags.pathStyle || (!flags.virtualHost && !flags.endpoint.empty());
    options.multipartThreshold = flags.thresholdMiB << 20;
    options.partSize = flags.partMiB << 20;

    ProgressDisplay display(isatty(STDERR_FILENO) != 0);
    const auto start = std::chrono::steady_clock::now();
    // Called by upload workers, but under the same PushRun mutex as lines below, so the two never
    // use the display at the same time.
    auto progress = [&](int64_t done, int64_t total) {
        // Small pushes stay quiet; a long one shows how far it is.
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500) || total <= 0) return;
        double fraction = static_cast<double>(done) / static_cast<double>(total);
        display.Show(static_cast<float>(fraction),
                     command + ": " + Megabytes(done) + " of " + Megabytes(total) + " " +
                         std::to_string(static_cast<int>(std::floor(fraction * 100))) + "%");
    };
    auto lines = [&](const std::string& line) {
        display.PrintLine("hubkit: " + command + ": " + line);
        std::fflush(stdout);
    };
    auto summary = Pusher::Run(options, progress, lines);
    display.Finish();
    if (!summary) {
        SayError(command + ": " + summary.message());
        // Only an Invalid error counts as misuse. A refused upload comes back from Run as Protocol
        // and so ends with the fatal code.
        return summary.kind() == engine::ErrorKind::Invalid ? kExitUsage : kExitFatal;
    }
    std::printf("hubkit: %s: %s: %d uploaded, %d unchanged, %s in %.1f s\n", command.c_str(), options.to.c_str(),
                summary->uploaded, summary->unchanged, Megabytes(summary->bytes).c_str(), summary->seconds);
    return kExitOk;
}

void AddPushCommand(Commands& commands) {
    // The callback holds a share of the flags, which keeps them alive after this function returns,
    // when the parser fills them and the command runs.
    auto flags = std::make_shared<PushFlags>();
    auto* command = commands.Add("push", "upload a published tree to an S3 bucket (behind a CDN), lists last",
                                 [flags] { return PushTree(*flags, "push"); });
    command->add_option("DIR", flags->options.dir, "the published tree (hubkit publish --out)")->required()->check(CLI::ExistingDirectory);
    command->add_option("DESTINATION", flags->options.to, "s3://BUCKET/PREFIX")->required();
    AddPushFlags(command, *flags);
}

} // namespace tools
