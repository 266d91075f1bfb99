// A resource update whose list names one new 2 GiB file, fetched from a content server on
// 127.0.0.1 in this process: the file streams to its "_" copy and is hashed as it arrives, then
// moved into place. Prints the time, the throughput and the peak resident memory of the process,
// whose target is under 100 MiB whatever the file's size (the server reads the file in 1 MiB
// pieces, so the figure is the updater's). Needs 4 GiB of temp space (the served file and the
// fetched one); about 30 s.
//
//   listed_file_bench [SIZE_MIB]

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchFiles.h"
#include "bench/lib/BenchTiming.h"
#include "bench/lib/DownloadBench.h"
#include "bench/lib/UpdaterBench.h"
#include "engine/core/Engine.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/base/FileDigests.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kPiece = 1u << 20;  // the served file is read a megabyte at a time
constexpr double kTargetMiB = 100.0;


} // namespace

int main(int argc, char** argv) {
    const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048) << 20;
    fs::path dir = fs::temp_directory_path() / ("hubkit-listed-file-bench-" + std::to_string(getpid()));
    fs::path data = dir / "data", served = dir / "www" / "huge.bundle";
    std::printf("writing a %.0f MiB file under %s\n", static_cast<double>(size) / (1 << 20), dir.c_str());
    const std::string md5 = bench::WriteRandomFile(served, size);
    // The local list names the file with an older digest, and the file is not there yet.
    fs::create_directories(data);
    std::ofstream(data / "mainapp.txt", std::ios::binary) << "mainapp/huge.bundle|00000000000000000000000000000000\n";
    const std::string list = "mainapp/huge.bundle|" + md5 + "\n";

    httplib::Server server;
    const std::string folder = "/android/production/1/";
    server.Get(folder + "mainapp.zip.txt", [](const httplib::Request&, httplib::Response& r) { r.set_content("x|1", "text/plain"); });
    server.Get(folder + "mainapp.txt", [&](const httplib::Request&, httplib::Response& r) { r.set_content(list, "text/plain"); });
    server.Get(folder + "mainapp/huge.bundle", [&](const httplib::Request&, httplib::Response& r) {
        auto fd = std::make_shared<int>(::open(served.c_str(), O_RDONLY | O_CLOEXEC));
        r.set_content_provider(
            size, "application/octet-stream",
            [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                std::vector<char> piece(std::min(length, kPiece));
                ssize_t n = ::pread(*fd, piece.data(), piece.size(), static_cast<off_t>(offset));
                return n > 0 && sink.write(piece.data(), static_cast<size_t>(n));
            },
            [fd](bool) { ::close(*fd); });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    bench::SetUpUpdater(data, "http://127.0.0.1:" + std::to_string(port) + "/");
    const double before = bench::PeakRssMiB();
    auto* updater = hub::AppUpdateAndDownloader::Instance();
    bool completed = false, failed = false;
    updater->OnComplete = [&](const std::string&) { completed = true; };
    updater->OnFail = [&](const std::string&) { failed = true; };
    updater->OnNoUpdate = [&] { failed = true; };
    auto start = bench::Clock::now();
    updater->UpdateGame("mainapp", -1);
    auto& engine = engine::Engine::Instance();
    while (!completed && !failed) engine.Step();
    const double seconds = bench::SecondsSince(start);
    const double peak = bench::PeakRssMiB();
    const bool whole = bench::FileSize((data / "mainapp" / "huge.bundle").string()) == size;

    bench::TearDownUpdater(server, serving, dir);
    if (failed || !whole) {
        std::fprintf(stderr, "listed_file_bench: the update failed\n");
        return 1;
    }
    std::printf("update of one %.0f MiB listed file: %.2f s (%.0f MiB/s)\n", static_cast<double>(size) / (1 << 20),
                seconds, bench::MiBPerSecond(size, seconds));
    std::printf("peak RSS: %.1f MiB (%.1f MiB before the update; target < %.0f MiB)\n", peak, before, kTargetMiB);
    bench::TableLine("update-2gib-file-rss", "update of one " + bench::Figure("%.0f", static_cast<double>(size) / (1 << 20)) +
                                                 " MiB listed file, peak RSS",
                     "-", bench::Figure("%.0f MiB", peak), bench::Figure("< %.0f MiB", kTargetMiB));
    return 0;
}
