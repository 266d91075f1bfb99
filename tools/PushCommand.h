#pragma once

#include "tools/Push.h"

#include <CLI/CLI.hpp>

#include <string>

namespace tools {

// The flags of a push to an object store, shared by `hubkit push` and `hubkit publish --to`.
struct PushFlags {
    PushOptions options;
    std::string endpoint;
    std::string region;
    bool pathStyle = false;
    bool virtualHost = false;
    int64_t thresholdMiB = 64;
    int64_t partMiB = 16;
};

// Adds every flag but the tree and the destination to `command`.
void AddPushFlags(CLI::App* command, PushFlags& flags);
// Finds the credentials, region and addressing, pushes `flags.options.dir` to `flags.options.to`
// and prints the summary: the command's exit code. `command` names it in messages ("push").
int PushTree(PushFlags flags, const std::string& command);

} // namespace tools
