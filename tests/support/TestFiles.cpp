/*
 * Gives tests temporary folders, whole-file access and shell commands. RunHubkit and InstallInto
 * only compose a command line; RunShell runs it through popen and gathers its output and exit
 * code.
 */
#include "support/TestFiles.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace hubtest {

TempDir::TempDir(const std::string& prefix) {
    std::random_device random;
    path_ = fs::temp_directory_path() / (prefix + "-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // With the error_code overload a failed removal is not thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string Md5sum(const fs::path& file) {
    std::string line;
    if (FILE* pipe = popen(("md5sum " + Quote(file)).c_str(), "r")) {
        std::array<char, 512> buffer{};
        if (fgets(buffer.data(), buffer.size(), pipe)) line = buffer.data();
        pclose(pipe);
    }
    // md5sum prints 32 hex digits before the file name; no output gives an empty string.
    return line.substr(0, 32);
}

RunResult RunShell(const std::string& command) {
    RunResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    // The output was read to its end first, so the child cannot be stuck on a full pipe while
    // pclose waits. A child killed by a signal reports -1.
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunResult RunHubkit(const std::string& arguments, const std::string& environment) {
    // The assignments stand before the executable, so the shell applies them to that command
    // alone.
    return RunShell(environment + " " + std::string(HUBKIT_CLI_PATH) + " " + arguments);
}

} // namespace hubtest

namespace hubtest {

RunResult InstallInto(const fs::path& prefix) {
    const fs::path build = fs::path(HUBKIT_CLI_PATH).parent_path();
    return RunShell("cmake --install " + Quote(build) + " --prefix " + Quote(prefix));
}

} // namespace hubtest
