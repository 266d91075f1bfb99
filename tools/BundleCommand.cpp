#include "tools/BundleBuilder.h"
#include "tools/Command.h"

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
        std::fprintf(stderr, "hubkit: %s: %s\n", options.description.c_str(), files.message().c_str());
        return 2;
    }
    if (auto written = WriteBundleFiles(options.out, *files); !written) {
        std::fprintf(stderr, "hubkit: %s\n", written.message().c_str());
        return 2;
    }
    // The manifest bundle is written last.
    std::printf("hubkit: wrote %zu bundles and the manifest bundle \"%s\" under %s\n", files->size() - 1,
                files->back().path.c_str(), options.out.c_str());
    return 0;
}

const CommandRegistration registration([](CLI::App& cli) {
    auto options = std::make_shared<BundleOptions>();
    auto* command = cli.add_subcommand("bundle", "build a folder's asset bundles and its manifest bundle from a description");
    command->add_option("description", options->description, "the folder description (JSON)")->required();
    command->add_option("--out", options->out, "the streaming-assets root the folder is written under")->required();
    command->callback([options] { SetExitCode(Bundle(*options)); });
});

} // namespace
} // namespace tools
