#pragma once

// Where a benchmark finds the source tree's helper scripts. __FILE__ may be relative to the build
// folder (a shared compiler cache strips the prefix), so a benchmark started from anywhere else
// finds them through its own program instead: the build folder's bench/ sits two levels below
// the source tree.

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

// The benchmark's own folder of the build tree (build/bench).
inline std::filesystem::path ProgramFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// bench/lib/nginx.sh: beside this header as compiled, or in the source tree the build tree is in.
inline std::string NginxHelper() {
    std::filesystem::path beside = std::filesystem::path(__FILE__).parent_path() / "nginx.sh";
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return std::filesystem::absolute(beside, ec).string();
    return (ProgramFolder().parent_path().parent_path() / "bench" / "lib" / "nginx.sh").string();
}

} // namespace bench
