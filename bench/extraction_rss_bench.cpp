// Peak memory of the first-run extraction of a built-in package of 200 MB and of 1 GB. Each
// extraction runs in a child process (this program, started again), which prints its peak
// resident set (VmHWM) as it ends, so nothing of the parent's counts. (The child's ru_maxrss
// would not do: it starts from the parent's size when the child is spawned.) Two ways in: the
// built-in folder on disk, as the default platform here reads it (a plain file copy), and the
// built-in files behind a URL, as inside an app package (the copy streamed through the
// web-request facility from a loopback server in the child). The package holds incompressible
// files of 16 MiB, stored; about 3x its size of temporary space is used. `--make DIR MB` and
// `--child DIR/built DATA folder|streamed` run the two halves alone, for measuring from outside.
// Target: peak RSS under 120 MiB for the 1 GB package.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchFiles.h"
#include "bench/lib/BenchTiming.h"
#include "bench/lib/DiskServer.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/platform/StoredSettings.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr size_t kFileBytes = 16u << 20;

// The built-in folder of a main app whose "mainapp.zip" holds `bytes` of content; the other two
// packages are small.
bool MakeBuiltIn(const fs::path& dir, uint64_t bytes) {
    const fs::path tree = dir / "tree";
    std::mt19937_64 random(11);
    std::string list;
    for (uint64_t n = 0, written = 0; written < bytes; ++n, written += kFileBytes) {
        const std::string name = "mainapp/b" + std::to_string(n) + ".abpack";
        fs::create_directories((tree / name).parent_path());
        std::ofstream(tree / name, std::ios::binary) << bench::MixedContent(random, kFileBytes, 1);
        list += name + "|00000000000000000000000000000000\n";
    }
    fs::create_directories(tree / "bytes");
    fs::create_directories(tree / "mainappraw");
    std::ofstream(tree / "bytes" / "code.bytes") << "code";
    std::ofstream(tree / "mainappraw" / "a.txt") << "raw";
    const fs::path built = dir / "built";
    fs::create_directories(built);
    std::ofstream(built / "mainapp.txt") << list;
    for (const char* folder : {"mainapp", "bytes", "mainappraw"}) {
        std::string zip = "cd '" + tree.string() + "' && zip -q -0 -r -X '" + (built / folder).string() + ".zip' " + folder;
        if (std::system(zip.c_str()) != 0) return false;
    }
    fs::remove_all(tree);
    return true;
}

// The child: extracts the built-in folder `built` (or, with `streamed`, the same files served
// over loopback) into `data`. Exits 0 once the list is in place.
int Child(const fs::path& built, const fs::path& data, bool streamed) {
    std::unique_ptr<bench::DiskServer> server;
    engine::Log::SetStderrEnabled(false);
    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    engine::Application::SetPersistentDataPath(data.string());
    if (streamed) {
        server = std::make_unique<bench::DiskServer>(built.parent_path());
        engine::Application::SetStreamingAssetsPath(server->base() + built.filename().string());
    } else {
        engine::Application::SetStreamingAssetsPath(built.string());
    }
    engine::StoredSettings::Reload();
    hub::AppConst::SetConfig(R"({"resVersion": 1})");
    auto* updater = hub::AppUpdateAndDownloader::Instance();
    bool done = false;
    updater->OnComplete = [&](const std::string&) { done = true; };
    updater->InitGame();
    auto& engine = engine::Engine::Instance();
    while (!done) engine.Step();
    engine::Engine::Reset();
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) std::printf("%s\n", line.c_str());
    return fs::exists(data / "mainapp.txt") && fs::exists(data / "mainapp" / "b0.abpack") ? 0 : 1;
}

struct Measured {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

Measured RunChild(const fs::path& built, const fs::path& data, bool streamed) {
    fs::remove_all(data);
    fs::create_directories(data);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' --child '" + built.string() + "' '" + data.string() + "' " +
                                (streamed ? "streamed" : "folder");
    sync();
    Measured measured;
    auto start = Clock::now();
    std::FILE* child = popen(command.c_str(), "r");
    if (!child) return measured;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, child)) std::sscanf(line, "VmHWM: %lf kB", &kib);
    const int status = pclose(child);
    measured.seconds = bench::SecondsSince(start);
    measured.ok = status == 0 && kib > 0;
    measured.peakMiB = kib / 1024;
    return measured;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], argv[3], std::strcmp(argv[4], "streamed") == 0);
    // For measuring from outside: --make DIR MB writes DIR/built with a package of MB megabytes,
    // which `--child DIR/built DATA folder|streamed` then extracts into DATA (a fresh one each time).
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0)
        return MakeBuiltIn(argv[2], std::strtoull(argv[3], nullptr, 10) * 1000 * 1000) ? 0 : 1;
    if (!bench::HaveTool("zip")) {
        std::fprintf(stderr, "extraction_rss_bench: needs the zip tool (apt-get install zip)\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("hubkit-rss-bench-" + std::to_string(getpid()));
    bool ok = true;
    for (uint64_t bytes : {200ull * 1000 * 1000, 1000ull * 1000 * 1000}) {
        fs::remove_all(dir);
        if (!MakeBuiltIn(dir, bytes)) {
            std::fprintf(stderr, "extraction_rss_bench: making the package failed\n");
            ok = false;
            break;
        }
        const double packageMB = static_cast<double>(fs::file_size(dir / "built" / "mainapp.zip")) / 1e6;
        for (bool streamed : {false, true}) {
            Measured m = RunChild(dir / "built", dir / "data", streamed);
            ok = ok && m.ok;
            std::printf("%6.0f MB package, %-30s peak RSS %6.1f MiB, %.2f s%s%s\n", packageMB,
                        streamed ? "streamed from a URL:" : "built-in folder (file copy):", m.peakMiB, m.seconds,
                        bytes >= 1000ull * 1000 * 1000 ? "  (target < 120 MiB)" : "", m.ok ? "" : "  FAILED");
            std::fflush(stdout);
            bench::TableLine(bench::Figure("first-run-extraction-%.0fmb", bytes / 1e6) + (streamed ? "-streamed" : ""),
                             bench::Figure("first-run extraction, %.0f MB, ", bytes / 1e6) +
                                 (streamed ? "streamed from a URL" : "from the built-in folder") + ", peak RSS",
                             "-", m.ok ? bench::Figure("%.0f MiB", m.peakMiB) : "failed",
                             bytes >= 1000ull * 1000 * 1000 ? "< 120 MiB" : "information");
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
}
