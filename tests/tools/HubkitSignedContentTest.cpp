// What a hostile content server can serve the signed sample, and what the hub does with it: each
// case is the sample's tree with one thing changed, run with --strict over a data folder where
// the built-in content is in place. A refused update exits 3, says why in one line, and leaves
// the app's files, lists, statements and trust record exactly as they were.
#include "hub/trust/ContentStatement.h"
#include "hub/trust/Envelope.h"
#include "services/codeloader/CodeSignature.h"
#include "support/TestFiles.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

using hubtest::Quote;
using hubtest::ReadFile;
using hubtest::WriteFile;

const fs::path kSample = fs::path(HUBKIT_CLI_PATH).parent_path() / "sample";

services::CodeSigningKey SampleKey() {
    return services::CodeSigningKey::FromPem(ReadFile(kSample / "key/module-signing.key")).value();
}

// The app's content in the data folder, file by file: what a refused update must not change. The
// "_" copies of an update are left out (they are never used before they are checked, and a run
// keeps those that arrived whole), and so is "trust.json", the record of the versions seen,
// which a statement accepted before a later refusal raises.
std::map<std::string, std::string> Content(const fs::path& data) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(data)) {
        if (!item.is_regular_file()) continue;
        const std::string path = fs::relative(item.path(), data).string();
        const std::string top = path.substr(0, path.find('/'));
        const bool content = top == "bytes" || top.rfind("mainapp", 0) == 0 || top.rfind("level1", 0) == 0 ||
                             path.ends_with(".txt") || path.ends_with(".sig");
        if (content && !path.ends_with("_")) files[path] = hub::Sha256Of(ReadFile(item.path()));
    }
    return files;
}

class HubkitSignedContentTest : public ::testing::Test {
public:
    void SetUp() override {
        // The built-in content, extracted by one run without the network.
        auto run = hubtest::RunHubkit("run --clock virtual --offline --stop-at 5 " + Folders(dir_ / "baseline"));
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    std::string Folders(const fs::path& data) const {
        return "--data " + Quote(data) + " --cache " + Quote(dir_ / "cache");
    }
    fs::path Version(const fs::path& www) const { return www / "android/test/1"; }

    // A fresh copy of the sample's tree and of the baseline data folder for one case.
    void Fresh() {
        fs::remove_all(dir_ / "www");
        fs::remove_all(dir_ / "data");
        fs::copy(kSample / "www", dir_ / "www", fs::copy_options::recursive);
        fs::copy(dir_ / "baseline", dir_ / "data", fs::copy_options::recursive);
    }
    hubtest::RunResult Update() {
        return hubtest::RunHubkit("run --clock virtual --strict --stop-at play-button --serve-content " +
                                  Quote(dir_ / "www") + " " + Folders(dir_ / "data") + " 2>&1");
    }
    // The served statement of `app`, changed by `change` and signed again with `key`.
    void Resign(const std::string& app, const std::function<void(nlohmann::json&)>& change,
                const services::CodeSigningKey& key = SampleKey()) {
        const fs::path file = Version(dir_ / "www") / (app + ".txt.sig");
        auto statement = nlohmann::json::parse(hub::Envelope::PayloadOf(ReadFile(file)).value());
        change(statement);
        WriteFile(file, hub::Envelope::Sign(hub::ContentStatement::kPayloadType, statement.dump(), {key}).value());
    }

    hubtest::TempDir dir_{"hubkit-signed-content"};
};

TEST_F(HubkitSignedContentTest, WhatAHostileServerServesIsRefusedAndChangesNothing) {
    const auto stranger = services::CodeSigningKey::Generate().value();
    struct Case {
        const char* name;
        std::function<void(HubkitSignedContentTest&)> serve;
        std::string refusal;
        // What the summary gives as the cause: the statement's refusal, or for a file the
        // file that could not be had.
        std::string cause = "update failed: refused ";
    };
    const std::vector<Case> cases = {
        {"an unsigned list", [](auto& t) { fs::remove(t.Version(t.dir_ / "www") / "mainapp.txt.sig"); },
         "mainapp.txt.sig: http://"},
        {"a list signed by another key", [&](auto& t) { t.Resign("mainapp", [](auto&) {}, stranger); },
         "signed by no key the app trusts"},
        {"the statement of another app",
         [](auto& t) {
             fs::copy_file(t.Version(t.dir_ / "www") / "level1.txt.sig", t.Version(t.dir_ / "www") / "mainapp.txt.sig",
                           fs::copy_options::overwrite_existing);
         },
         "it is the statement of level1 in android/test/1, not of mainapp in android/test/1"},
        {"a statement for another platform", [](auto& t) { t.Resign("mainapp", [](auto& s) { s["platform"] = "ios"; }); },
         "it is the statement of mainapp in ios/test/1"},
        {"a statement for another channel",
         [](auto& t) { t.Resign("mainapp", [](auto& s) { s["channel"] = "production"; }); },
         "it is the statement of mainapp in android/production/1"},
        {"a statement for another version folder", [](auto& t) { t.Resign("mainapp", [](auto& s) { s["folder"] = 2; }); },
         "it is the statement of mainapp in android/test/2"},
        {"an older signed statement than one accepted before",
         [](auto& t) {
             WriteFile(t.dir_ / "data/trust.json", R"({"format": "hubkit-trust", "content": {"android/test/mainapp": 2}})");
         },
         "its content version 1 is older than version 2, accepted before (a rollback)"},
        {"an expired statement",
         [](auto& t) { t.Resign("mainapp", [](auto& s) { s["expires"] = "2001-01-01T00:00:00Z"; }); },
         "it expired on 2001-01-01T00:00:00Z (grace 7 days)"},
        {"a list that its statement does not name",
         [](auto& t) {
             const fs::path list = t.Version(t.dir_ / "www") / "mainapp.txt";
             WriteFile(list, ReadFile(list) + "mainappraw/news/evil.txt|0123456789abcdef0123456789abcdef\n");
         },
         "the answer runs past its signed size"},
        {"a file longer than signed",
         [](auto& t) {
             const fs::path file = t.Version(t.dir_ / "www") / "mainappraw/news/today.txt";
             WriteFile(file, ReadFile(file) + std::string(1 << 20, 'x'));
         },
         "runs past its signed size of ", "update failed: 1 file could not be fetched from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.serve(*this);
        const auto before = Content(dir_ / "data");
        auto run = Update();
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_NE(run.output.find(c.refusal), std::string::npos) << run.output;
        // The summary says why, not only that the update failed.
        const size_t summary = run.output.find("hubkit: summary: ");
        ASSERT_NE(summary, std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.cause, summary), std::string::npos) << run.output.substr(summary);
        EXPECT_EQ(Content(dir_ / "data"), before) << "the installed copy stays as it was";
        EXPECT_NE(run.output.find("LoadDll: loaded the code module"), std::string::npos) << "and keeps running";
    }

    // The sample's own tree, as served, updates.
    Fresh();
    auto run = Update();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::exists(dir_ / "data/mainappraw/news/extra.txt")) << run.output;
    EXPECT_EQ(ReadFile(dir_ / "data/mainapp.txt.sig"), ReadFile(Version(dir_ / "www") / "mainapp.txt.sig"))
        << "the statement accepted is kept with the list it names";
    EXPECT_NE(ReadFile(dir_ / "data/trust.json").find("\"android/test/mainapp\": 1"), std::string::npos);
}

// A hub that trusts the old and the new key takes content signed by either; once the old key is
// dropped from its settings, content signed only by it is refused.
TEST_F(HubkitSignedContentTest, AKeyIsRotatedByTrustingBothThenDroppingTheOldOne) {
    const auto next = services::CodeSigningKey::Generate().value();
    auto setKeys = [&](const nlohmann::json& single, const nlohmann::json& list) {
        const fs::path appJson = dir_ / "app/app.json";
        auto app = nlohmann::json::parse(ReadFile(appJson));
        app["settings"]["codeModulePublicKey"] = single;
        app["settings"]["codeModulePublicKeys"] = list;
        WriteFile(appJson, app.dump());
    };
    fs::copy(kSample / "app", dir_ / "app", fs::copy_options::recursive);
    const std::string old = SampleKey().publicKey().Base64();
    auto run = [&] {
        return hubtest::RunHubkit("run --app " + Quote(dir_ / "app") +
                                  " --clock virtual --strict --stop-at play-button --serve-content " + Quote(dir_ / "www") +
                                  " " + Folders(dir_ / "data") + " 2>&1");
    };

    // Both keys trusted: the statement signed by the new key alone is taken.
    Fresh();
    setKeys(old, {next.publicKey().Base64()});
    Resign("mainapp", [](auto&) {}, next);
    auto both = run();
    EXPECT_EQ(both.exitCode, 0) << both.output;
    EXPECT_NE(both.output.find("trust: accepted mainapp.txt.sig"), std::string::npos) << both.output;

    // The old key dropped: what only it signed is refused; what the new one signed is taken.
    Fresh();
    setKeys("", {next.publicKey().Base64()});
    auto dropped = run();
    EXPECT_EQ(dropped.exitCode, 3) << dropped.output;
    EXPECT_NE(dropped.output.find("signed by no key the app trusts"), std::string::npos) << dropped.output;
}

// With a key set, remote configuration can move the hub only to a server whose content is signed
// for the app: a "main_app_urls" naming a server that answers the probe with content of its own
// is passed over for the app's own servers in the same start.
TEST_F(HubkitSignedContentTest, ARemoteServerListRedirectsOnlyWhereSignedContentAnswers) {
    Fresh();
    // The stranger serves the sample's tree without any statement.
    fs::copy(dir_ / "www", dir_ / "stranger", fs::copy_options::recursive);
    for (const auto& item : fs::recursive_directory_iterator(dir_ / "stranger"))
        if (item.path().extension() == ".sig") fs::remove(item.path());
    webtest::LoopbackServer stranger, honest;
    ASSERT_TRUE(stranger.http().set_mount_point("/", (dir_ / "stranger").string()));
    ASSERT_TRUE(honest.http().set_mount_point("/", (dir_ / "www").string()));
    stranger.Start();
    honest.Start();
    fs::copy(kSample / "app", dir_ / "app", fs::copy_options::recursive);
    auto app = nlohmann::json::parse(ReadFile(dir_ / "app/app.json"));
    app["settings"]["contentServers"] = {honest.Url("/")};
    WriteFile(dir_ / "app/app.json", app.dump());
    const std::string redirect = nlohmann::json{{"urls", {{{"url", stranger.Url("/")}, {"slash", "/"}, {"suffix", ""}}}},
                                                {"test_urls", {{{"url", stranger.Url("/")}, {"slash", "/"}, {"suffix", ""}}}}}
                                     .dump();
    fs::create_directories(dir_ / "data/remoteconfig");
    WriteFile(dir_ / "data/remoteconfig/activated.json", nlohmann::json{{"values", {{"main_app_urls", redirect}}}}.dump());

    auto run = hubtest::RunHubkit("run --app " + Quote(dir_ / "app") + " --clock virtual --strict --stop-at play-button " +
                                  Folders(dir_ / "data") + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("CheckURL:" + stranger.Url("/")), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("serves no content signed for mainapp; the app's own servers are tried"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Download From:" + honest.Url("/")), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(dir_ / "data/mainappraw/news/extra.txt")) << run.output;
}

} // namespace
