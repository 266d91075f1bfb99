#pragma once

#include "support/LogCapture.h"
#include "support/TestWorld.h"
#include "support/ZipFixture.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <sstream>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace updatetest {

namespace fs = std::filesystem;

using hubtest::ZipOf;
std::string Md5(const std::string& bytes);
std::string Read(const fs::path& path);
void Write(const fs::path& path, const std::string& bytes);

// A content server on 127.0.0.1 that serves files from memory by path (without the leading
// "/"), answers 404 for the rest, and records every request target in order. A hook can answer
// a request first (a status, or nothing to go on as usual); handlers run on the server's threads.
class ContentServer {
public:
    using Hook = std::function<std::optional<int>(const std::string& path)>;

    ContentServer();
    ~ContentServer();

    std::string base() const { return server_.Url("/"); }
    void Put(const std::string& path, const std::string& body);
    void Remove(const std::string& path);
    void SetHook(Hook hook);
    std::vector<std::string> Requests();
    // Requests whose path (query left out) is `path`.
    int Count(const std::string& path);
    void ClearRequests();
    // The server's gate, for hooks that hold a response until the test opens it.
    webtest::LoopbackServer& loopback() { return server_; }

    // An app's version folder with its files, file list and, for `package`, the package and
    // its description (what `hubkit publish` makes).
    void PublishApp(const std::string& folder, const std::string& app,
                    const std::vector<std::pair<std::string, std::string>>& files, bool package);

private:
    webtest::LoopbackServer server_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> requests_;
    Hook hook_;
};

using hubtest::SentEvent;

// The world of one updater test: a virtual clock, temporary data and built-in folders, a fresh
// store, settings and analytics, the built-in server list pointing at `primary` and `secondary`,
// and a recorder of the updater's callback slots.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path data() const { return dir_ / "data"; }
    fs::path builtIn() const { return dir_ / "StreamingAssets"; }
    void Config(const std::string& json);
    // The built-in servers (their order is the probing order); call before the updater exists.
    void UseServers(const std::vector<std::string>& urls);

    // Steps frames until `done` or `seconds` of game time passed.
    bool RunUntil(const std::function<bool()>& done, double seconds = 60);
    void RunFor(double seconds);
    // Returns once no unpack job runs.
    static void WaitForWorkers();

    // Sets all four slots of the foreground updater to record into `calls`.
    void Record();
    bool Finished() const;  // a complete, fail or no-update was recorded
    std::vector<std::string> calls;
    // The recorded progress values, in order.
    std::vector<float> Progress() const;
    // The calls that are not progress reports.
    std::vector<std::string> Reports() const;

    std::vector<SentEvent> Events() const;
    std::vector<std::string> EventNames() const;
    std::optional<SentEvent> FindEvent(const std::string& name) const;
    bool Logged(const std::string& line) const;
    bool LoggedContaining(const std::string& part) const;
    // Before the fixture's other state, so it is gone last: workers log until they are waited for.
    hubtest::LogCapture log_;

    fs::path dir_;
    ContentServer primary;
    ContentServer secondary;

};

} // namespace updatetest
