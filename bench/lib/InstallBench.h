#pragma once

// What the sub-app install benchmarks share: a published sub app "big" of mixed files, served from
// disk on 127.0.0.1, and one install of it through the updater.

#include "bench/lib/BenchFiles.h"
#include "bench/lib/DiskServer.h"
#include "bench/lib/UpdaterBench.h"
#include "engine/core/Engine.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace bench {

// The sub app "big" published into `dir`/www (version 1, production channel) from a tree of mixed
// files whose package is about `packageBytes`, an updater pointed at a server of that tree, and the
// data folder `dir`/data.
class InstallBench {
public:
    InstallBench(std::filesystem::path dir, uint64_t packageBytes) : dir_(std::move(dir)) {
        namespace fs = std::filesystem;
        bytes_ = MakeMixedTree(dir_ / "source" / "big" / "big", packageBytes, 6);
        fs::create_directories(dir_ / "source" / "big" / "bigbytes");
        fs::path hubkit = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "hubkit";
        std::string publish = "'" + hubkit.string() + "' publish --source '" + (dir_ / "source").string() + "' --out '" +
                              (dir_ / "www").string() + "' --version 1 >/dev/null 2>&1";
        ok_ = std::system(publish.c_str()) == 0;
        if (!ok_) std::fprintf(stderr, "publishing the package failed (%s)\n", publish.c_str());
        fs::remove_all(dir_ / "source");
        server_ = std::make_unique<DiskServer>(dir_ / "www");
        fs::create_directories(data());
        SetUpUpdater(data(), server_->base());
    }
    ~InstallBench() {
        engine::Engine::Reset();
        hub::SQLite::Instance().CloseDB();
        server_->Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    InstallBench(const InstallBench&) = delete;
    InstallBench& operator=(const InstallBench&) = delete;

    bool ok() const { return ok_; }
    uint64_t unpackedBytes() const { return bytes_; }
    std::filesystem::path data() const { return dir_ / "data"; }
    std::filesystem::path package() const { return dir_ / "www" / "android" / "production" / "1" / "big.zip"; }
    std::string packageUrl() const { return server_->base() + "android/production/1/big.zip"; }

    // Deletes the installed sub app, so that the next install starts from nothing.
    void Uninstall() { hub::AppUpdateAndDownloader::Instance()->DeleteApp("big"); }

    // Installs the sub app; true once it is installed.
    bool Install() {
        auto* updater = hub::AppUpdateAndDownloader::Instance();
        bool done = false, ended = false;
        updater->ClearCallbacks();
        updater->OnComplete = [&](const std::string&) { done = ended = true; };
        updater->OnFail = [&](const std::string&) { ended = true; };
        updater->DownloadSonApp("big", 1);
        auto& engine = engine::Engine::Instance();
        while (!ended) engine.Step();
        return done && std::filesystem::exists(data() / "big.txt");
    }

private:
    std::filesystem::path dir_;
    uint64_t bytes_ = 0;
    bool ok_ = false;
    std::unique_ptr<DiskServer> server_;
};

} // namespace bench
