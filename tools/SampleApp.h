#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tools {

// The sample app that comes with hubkit, and the content server's tree made for it.
struct SampleApp {
    std::string app;  // the app folder, with its built-in packages
    std::string www;  // the content tree it updates from
};

// Where the sample is looked for, relative to the running executable: beside it in a build tree
// (build/sample/), then under its install prefix (PREFIX/share/hubkit/sample/).
std::vector<std::string> SampleAppCandidates();
// The first candidate that holds the app; nullopt when none does.
std::optional<SampleApp> FindSampleApp();

} // namespace tools
