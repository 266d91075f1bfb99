// Stopping the hub at any moment of its extraction, update or sub-app install, and starting it
// again, converges: the host runs as a child process against a loopback content server and is
// killed (SIGKILL) at many points of its run; after every kill each file under its final name is
// a whole version of itself and a sub app is installed whole or not at all, and the next run
// that completes leaves every listed file with its listed digest.

#include "hub/base/FileDigests.h"
#include "support/TestFiles.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) { return hubtest::ReadFile(path); }
void Write(const fs::path& path, const std::string& bytes) { hubtest::WriteFile(path, bytes); }

std::string Bytes(size_t size, unsigned seed, bool compressible) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = compressible ? static_cast<char>('a' + random() % 4) : static_cast<char>(random());
    return data;
}

// path -> digest of a file list's entries.
std::map<std::string, std::string> ReadList(const std::string& text) {
    std::map<std::string, std::string> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto bar = line.find('|');
        if (line.size() >= 3 && bar != std::string::npos) entries[line.substr(0, bar)] = line.substr(bar + 1, 32);
    }
    return entries;
}

std::string Md5(const fs::path& path) { return hub::Md5OfFile(path.string()).value_or(std::string()); }

struct Child {
    int exitCode = -1;
    bool killed = false;
    int lines = 0;
    std::string output;
};

class UpdaterKillTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("hubkit-kill-" + std::to_string(random()));
        fs::path shipped = root_ / "source" / "shipped", served = root_ / "source" / "served";
        // The main app as it ships: bundles, code and a few large loose files.
        for (int i = 0; i < 120; ++i)
            Write(shipped / "mainapp" / "mainapp" / ("b" + std::to_string(i) + ".abpack"), Bytes(6000, i, true));
        for (int i = 0; i < 2; ++i) Write(shipped / "mainapp" / "bytes" / ("m" + std::to_string(i) + ".bytes"), Bytes(40000, 500 + i, false));
        for (int i = 0; i < 3; ++i)
            Write(shipped / "mainapp" / "mainappraw" / ("big" + std::to_string(i) + ".dat"), Bytes(1 << 20, 600 + i, false));
        fs::copy(shipped, served, fs::copy_options::recursive);
        // The server's version: changed bundles, a changed large file, new files, and a sub app.
        for (int i = 0; i < 120; i += 3)
            Write(served / "mainapp" / "mainapp" / ("b" + std::to_string(i) + ".abpack"), Bytes(6000, 1000 + i, true));
        Write(served / "mainapp" / "mainappraw" / "big1.dat", Bytes(1 << 20, 2000, false));
        // A large file with a few bytes changed: the tree published with patches brings it over as one.
        std::string big2 = Read(shipped / "mainapp" / "mainappraw" / "big2.dat");
        big2.replace(big2.size() / 3, 4096, Bytes(4096, 2100, false));
        Write(served / "mainapp" / "mainappraw" / "big2.dat", big2);
        for (int i = 0; i < 10; ++i) Write(served / "mainapp" / "mainapp" / ("new" + std::to_string(i) + ".abpack"), Bytes(3000, 3000 + i, true));
        for (int i = 0; i < 12; ++i) Write(served / "level2" / "level2" / ("f" + std::to_string(i) + ".dat"), Bytes(400000, 4000 + i, i % 2 == 0));

        fs::path app = root_ / "app";
        fs::create_directories(app);
        for (const char* part : {"Resources", "Scenes", "app.json"})
            fs::copy(fs::path(HUBKIT_SOURCE_DIR) / "samples" / "sampleapp" / part, app / part, fs::copy_options::recursive);
        Write(app / "StreamingAssets" / "config.json",
              R"({"DebugMode": true, "wrapVersion": 1, "resVersion": 1, "timeOut": 600})");
        std::string hubkit = HUBKIT_CLI_PATH;
        ASSERT_EQ(std::system((hubkit + " publish --source " + shipped.string() + " --out " + (root_ / "shipped-www").string() +
                               " --version 1 --channel test --builtin-into " + (app / "StreamingAssets").string() + " >/dev/null")
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system((hubkit + " publish --source " + served.string() + " --out " + (root_ / "www").string() +
                               " --version 1 --channel test >/dev/null")
                                  .c_str()),
                  0);
        // The same content, with patches from the shipped version.
        ASSERT_EQ(std::system((hubkit + " publish --source " + served.string() + " --out " + (root_ / "www-patched").string() +
                               " --version 1 --channel test --previous " + (root_ / "shipped-www").string() + " >/dev/null")
                                  .c_str()),
                  0);
        builtInList_ = Read(app / "StreamingAssets" / "mainapp.txt");
        servedList_ = Read(root_ / "www" / "android" / "test" / "1" / "mainapp.txt");
        subAppList_ = Read(root_ / "www" / "android" / "test" / "1" / "level2.txt");

        server_ = new webtest::LoopbackServer();
        ASSERT_TRUE(server_->http().set_mount_point("/", (root_ / "www").string()));
        server_->Start();
        patchServer_ = new webtest::LoopbackServer();
        ASSERT_TRUE(patchServer_->http().set_mount_point("/", (root_ / "www-patched").string()));
        patchServer_->Start();
        serving_ = server_;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete patchServer_;
        patchServer_ = nullptr;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Runs the host on `data` to the play button and the install of "level2"; with `killAtLine`
    // > 0 it is killed once it has written that many lines and `delayMs` more have passed (the
    // output is read on meanwhile), which reaches into phases that write nothing, such as unpacking.
    static Child Run(const fs::path& data, int killAtLine, int delayMs = 0) {
        std::vector<std::string> args = {HUBKIT_CLI_PATH, "run", "--app", (root_ / "app").string(), "--data", data.string(),
                                         "--cache", (data.parent_path() / "cache").string(), "--clock", "virtual",
                                         "--stop-at", "play-button", "--server", serving_->Url("/"), "--install", "level2"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        pid_t pid = 0;
        Child child;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        char buffer[4096];
        std::optional<std::chrono::steady_clock::time_point> killAt;
        for (;;) {
            int timeout = -1;
            if (killAt && !child.killed) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*killAt - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
            }
            pollfd readable{pipeFds[0], POLLIN, 0};
            int ready = poll(&readable, 1, timeout);
            if (ready == 0 && killAt && !child.killed) {
                kill(pid, SIGKILL);
                child.killed = true;
                continue;
            }
            ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n') ++child.lines;
            child.output.append(buffer, static_cast<size_t>(n));
            if (killAtLine > 0 && child.lines >= killAtLine && !killAt)
                killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        }
        close(pipeFds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return child;
    }

    // After any stop: each file under its final name is one whole version of itself.
    static void ExpectConsistent(const fs::path& data, const std::string& when) {
        SCOPED_TRACE(when);
        auto builtIn = ReadList(builtInList_), served = ReadList(servedList_);
        std::set<std::string> paths;
        for (auto& [path, md5] : builtIn) paths.insert(path);
        for (auto& [path, md5] : served) paths.insert(path);
        for (const auto& path : paths) {
            if (!fs::exists(data / path)) continue;
            std::string md5 = Md5(data / path);
            bool known = (builtIn.count(path) && builtIn[path] == md5) || (served.count(path) && served[path] == md5);
            EXPECT_TRUE(known) << path << " is neither the built-in nor the served version";
        }
        if (fs::exists(data / "mainapp.txt")) {
            std::string local = Read(data / "mainapp.txt");
            EXPECT_TRUE(local == builtInList_ || local == servedList_ + "\n") << "the local list is half written";
        }
        // Installed means whole.
        if (fs::exists(data / "level2.txt") && fs::is_directory(data / "level2")) {
            for (auto& [path, md5] : ReadList(subAppList_)) EXPECT_EQ(Md5(data / path), md5) << path;
        }
    }

    // After a run that completed: everything is the served version and the sub app is in.
    static void ExpectConverged(const fs::path& data) {
        for (auto& [path, md5] : ReadList(servedList_)) EXPECT_EQ(Md5(data / path), md5) << path;
        EXPECT_EQ(Read(data / "mainapp.txt"), servedList_ + "\n");
        ASSERT_TRUE(fs::exists(data / "level2.txt"));
        for (auto& [path, md5] : ReadList(subAppList_)) EXPECT_EQ(Md5(data / path), md5) << path;
    }

    static inline fs::path root_;
    static inline webtest::LoopbackServer* server_ = nullptr;
    // The same content with patches, and the server the runs go to.
    static inline webtest::LoopbackServer* patchServer_ = nullptr;
    static inline webtest::LoopbackServer* serving_ = nullptr;
    static inline std::string builtInList_, servedList_, subAppList_;
};

// A kill point: once the host has written `line` lines, and `delayMs` later.
struct Point {
    int line;
    int delayMs;
};

class UpdaterKillPointsTest : public UpdaterKillTest {
protected:
    void SetUp() override {
        // A run to the end gives the lines over which the kill points are placed.
        fs::path reference = root_ / "runs" / "reference" / "data";
        std::error_code ec;
        fs::remove_all(reference.parent_path(), ec);
        whole_ = Run(reference, 0);
        ASSERT_EQ(whole_.exitCode, 0) << whole_.output;
        ASSERT_NE(whole_.output.find("hubkit: installed level2"), std::string::npos) << whole_.output;
        ASSERT_NE(whole_.output.find("update_start"), std::string::npos);
        ExpectConverged(reference);
        ASSERT_GT(whole_.lines, 50);
    }
    int LineOf(const std::string& marker) const {
        auto at = whole_.output.find(marker);
        EXPECT_NE(at, std::string::npos) << marker;
        if (at == std::string::npos) return 1;
        return 1 + static_cast<int>(std::count(whole_.output.begin(), whole_.output.begin() + at, '\n'));
    }
    // Each point starts on a fresh data folder: a run killed there (every other one killed once
    // more, half-way), then a run to the end.
    void KillAt(const std::vector<Point>& points) {
        for (size_t i = 0; i < points.size(); ++i) {
            auto [line, delay] = points[i];
            fs::path data = root_ / "runs" / std::to_string(i) / "data";
            std::string when = "killed " + std::to_string(delay) + " ms after line " + std::to_string(line) + " of " +
                               std::to_string(whole_.lines);
            Child first = Run(data, line, delay);
            ExpectConsistent(data, when);
            if (i % 2 == 1) {
                Run(data, std::max(1, whole_.lines / 2));
                ExpectConsistent(data, when + ", then again");
            }
            Child last = Run(data, 0);
            ASSERT_EQ(last.exitCode, 0) << when << "\n" << last.output;
            ExpectConverged(data);
            if (HasFailure()) {
                size_t from = first.output.size() > 4000 ? first.output.size() - 4000 : 0;
                ADD_FAILURE() << when << "\nthe killed run's output ended:\n" << first.output.substr(from);
                return;
            }
            std::error_code ec;
            fs::remove_all(data.parent_path(), ec);
        }
    }
    Child whole_;
};

TEST_F(UpdaterKillPointsTest, KillsDuringExtractionAndUpdateConverge) {
    std::vector<Point> points;
    const int spread = 12;
    for (int i = 0; i < spread; ++i) points.push_back({1 + i * (whole_.lines - 2) / (spread - 1), 0});
    // Unpacking writes nothing while it works: kill at and just after the lines that start it.
    for (const char* marker : {"####ZIP: start to unzip:mainapp.zip", "####ZIP: start to unzip:mainappraw.zip",
                               "OnComplete mainapp"})
        for (int delay : {0, 10, 40}) points.push_back({LineOf(marker), delay});
    KillAt(points);
}

// The patched files' lines stand at the end of their application; the kills around them reach
// into the fetch and the application of each patch.
class UpdaterKillPatchingTest : public UpdaterKillPointsTest {
protected:
    void SetUp() override {
        serving_ = patchServer_;
        UpdaterKillPointsTest::SetUp();
        ASSERT_NE(whole_.output.find("DeltaUpdate>> patched mainappraw/big2.dat"), std::string::npos)
            << whole_.output;
        ASSERT_NE(whole_.output.find("patches saved"), std::string::npos) << "the summary tells what patches saved";
    }
    void TearDown() override { serving_ = server_; }
};

TEST_F(UpdaterKillPatchingTest, KillsWhilePatchesArriveAndApplyConverge) {
    std::vector<Point> points;
    const int patched = LineOf("DeltaUpdate>> patched mainappraw/big2.dat");
    const int listed = LineOf("updateFiles.Count--");
    for (int delay : {0, 1, 3, 6, 10, 20, 40}) points.push_back({listed, delay});
    for (int line = listed + 1; line <= patched; line += std::max(1, (patched - listed) / 6)) points.push_back({line, 0});
    for (int delay : {0, 2}) points.push_back({patched - 1, delay});
    KillAt(points);
}

TEST_F(UpdaterKillPointsTest, KillsDuringASubAppInstallConverge) {
    std::vector<Point> points;
    for (int delay : {0, 10, 40}) points.push_back({LineOf("hubkit: installing level2"), delay});
    // The sub app's package is fetched and unpacked after this line, without a word.
    for (int delay : {0, 5, 15, 30, 60, 100}) points.push_back({LineOf("/android/test/1/level2.zip\n"), delay});
    KillAt(points);
}

} // namespace
