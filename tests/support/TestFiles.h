#pragma once

#include <filesystem>
#include <string>

// Small helpers the suites share: temporary folders, whole-file reads and writes, and running
// the hubkit executable as a child process.
namespace hubtest {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "hubkit-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
// Creates the parent folders first.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// A path quoted for the shell.
std::string Quote(const std::filesystem::path& path);
// The digest as md5sum computes it: a peer independent of our own code.
std::string Md5sum(const std::filesystem::path& file);

struct RunResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs `command` through the shell and waits.
RunResult RunShell(const std::string& command);
// `cmake --install` of the build tree the tests belong to, into `prefix`.
RunResult InstallInto(const std::filesystem::path& prefix);
// Runs `hubkit ARGUMENTS` (with `environment` assignments in front, e.g. "TZ=UTC") and waits.
RunResult RunHubkit(const std::string& arguments, const std::string& environment = "");

} // namespace hubtest
