/*
 * Adds the `bundle` subcommand: once the line has parsed, the action hands the description path to
 * BuildBundleFolder, which makes every file in memory, and passes the result to WriteBundleFiles.
 * Nothing is written until the whole folder has been built, so a bad description leaves the output
 * root as it was. A failure of either step prints one error line and ends with kExitFatal.
 */
#include "tools/BundleBuilder.h"
#include "tools/Command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace tools {
namespace {

struct BundleOptions {
    std::string description;
    std::string out;
};

int Bundle(const BundleOptions& options) {
    auto files = BuildBundleFolder(options.description);
    if (!files) {
        SayError(options.description + ": " + files.message());
        return kExitFatal;
    }
    if (auto written = WriteBundleFiles(options.out, *files); !written) {
        SayError(written.message());
        return kExitFatal;
    }
    // The manifest bundle is written last.
    std::printf("hubkit: wrote %zu bundles and the manifest bundle \"%s\" under %s\n", files->size() - 1,
                files->back().path.c_str(), options.out.c_str());
    return kExitOk;
}

} // namespace

void AddBundleCommand(Commands& commands) {
    // Shared because CLI11 fills these fields during the parse, after this function has returned;
    // the lambda's copy keeps them alive until the action runs.
    auto options = std::make_shared<BundleOptions>();
    auto* command = commands.Add("bundle", "build a folder's asset bundles and its manifest bundle from a description",
                                 [options] { return Bundle(*options); });
    command->add_option("description", options->description, "the folder description (JSON)")
        ->required()
        ->check(CLI::ExistingFile);
    command->add_option("--out", options->out, "the streaming-assets root the folder is written under")->required();
}

} // namespace tools
