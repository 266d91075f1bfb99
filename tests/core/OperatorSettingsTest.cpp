/*
 * Checks how operator settings are read from JSON: a usable value replaces the current one, and a
 * value of the wrong type or range leaves the earlier one in place. The settings are shared by the
 * whole process, and loading also passes values on to engine::ContentLimits and engine::curl, so
 * some results are read back from there. Each table case, or the test itself where there is no
 * table, resets before it loads, and each test resets again at its end so that nothing carries
 * over to the next.
 */
#include "hub/core/OperatorSettings.h"

#include "engine/assets/ContentLimits.h"
#include "engine/base/Log.h"
#include "engine/web/CurlHandle.h"
#include "support/TestFiles.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using hub::OperatorSettings;
using Servers = std::vector<std::string>;

TEST(OperatorSettingsTest, ContentServersAreBaseUrlsEndingWithASlashAndBadListsKeepTheDefault) {
    engine::Log::SetStderrEnabled(false);
    struct Case {
        const char* json;
        Servers expected;
    };
    const Servers kept = {"http://kept/"};
    for (const Case& c : {Case{R"({"contentServers": ["http://a", "http://b/cdn/"]})", {"http://a/", "http://b/cdn/"}},
                          Case{R"({"contentServers": []})", {}},
                          Case{R"({"contentServers": "http://a/"})", kept},
                          Case{R"({"contentServers": ["http://a/", 3]})", kept},
                          Case{R"({"contentServers": [""]})", kept},
                          Case{R"({"downloadStallSeconds": 5})", kept}}) {
        SCOPED_TRACE(c.json);
        OperatorSettings::Reset();
        // Must follow the reset, which would otherwise overwrite the marker value.
        OperatorSettings::Get().contentServers = kept;
        OperatorSettings::Load(nlohmann::json::parse(c.json));
        EXPECT_EQ(OperatorSettings::Get().contentServers, c.expected);
    }
    OperatorSettings::Reset();
    engine::Log::SetStderrEnabled(true);
}

TEST(OperatorSettingsTest, TheQueuesPaceTakesPositiveWholeNumbersOnly) {
    engine::Log::SetStderrEnabled(false);
    struct Case {
        const char* json;
        int startsPerFrame;
        int atOnce;
    };
    // The empty object shows the defaults, 1 and 10. What counts is the number, not its spelling:
    // 4.0 is taken as 4, but 2.5, the string "20" and true are refused, as is 1e12, which does not
    // fit a 32-bit int. Each key is judged separately.
    for (const Case& c : {Case{R"({})", 1, 10}, Case{R"({"downloadStartsPerFrame": 10, "downloadsAtOnce": 32})", 10, 32},
                          Case{R"({"downloadStartsPerFrame": 4.0})", 4, 10},
                          Case{R"({"downloadStartsPerFrame": 0, "downloadsAtOnce": -3})", 1, 10},
                          Case{R"({"downloadStartsPerFrame": 2.5, "downloadsAtOnce": "20"})", 1, 10},
                          Case{R"({"downloadsAtOnce": 1e12})", 1, 10}, Case{R"({"downloadsAtOnce": true})", 1, 10}}) {
        SCOPED_TRACE(c.json);
        OperatorSettings::Reset();
        OperatorSettings::Load(nlohmann::json::parse(c.json));
        EXPECT_EQ(OperatorSettings::Get().downloadStartsPerFrame, c.startsPerFrame);
        EXPECT_EQ(OperatorSettings::Get().downloadsAtOnce, c.atOnce);
    }
    OperatorSettings::Reset();
    engine::Log::SetStderrEnabled(true);
}

TEST(OperatorSettingsTest, ContentLimitsComeFromTheSettingsAndBadValuesKeepTheirDefault) {
    engine::Log::SetStderrEnabled(false);
    OperatorSettings::Reset();
    // Copied after the reset and before the load, so the later comparisons use the built-in limits
    // and not the loaded ones.
    const engine::ContentLimits defaults = engine::ContentLimits::Get();
    // Good and bad values share one object to show that a refused limit does not take its
    // neighbours with it.
    OperatorSettings::Load(nlohmann::json::parse(
        R"({"contentLimits": {"maxImageWidth": 4096, "maxAudioSeconds": 30, "maxBundleBytes": 1048576,
                              "maxImageHeight": 0, "maxSceneObjects": "many", "maxDescriptionDepth": 2.5,
                              "maxVideoWidth": 1280, "maxVideoSeconds": 60, "maxVideoPixels": -5}})"));
    engine::ContentLimits set = engine::ContentLimits::Get();
    EXPECT_EQ(set.maxImageWidth, 4096);
    EXPECT_EQ(set.maxAudioSeconds, 30);
    EXPECT_EQ(set.maxBundleBytes, 1048576u);
    EXPECT_EQ(set.maxImageHeight, defaults.maxImageHeight);
    EXPECT_EQ(set.maxSceneObjects, defaults.maxSceneObjects);
    EXPECT_EQ(set.maxDescriptionDepth, defaults.maxDescriptionDepth);
    EXPECT_EQ(set.maxVideoWidth, 1280);
    EXPECT_EQ(set.maxVideoSeconds, 60);
    EXPECT_EQ(set.maxVideoPixels, defaults.maxVideoPixels);

    OperatorSettings::Reset();  // the limits go back with the other settings
    EXPECT_EQ(engine::ContentLimits::Get().maxImageWidth, defaults.maxImageWidth);
    engine::Log::SetStderrEnabled(true);
}

TEST(OperatorSettingsTest, TheCaBundleIsAPathFromTheAppFolderThatEveryRequestUses) {
    engine::Log::SetStderrEnabled(false);
    hubtest::TempDir app("hubkit-settings-ca");
    // One header line is enough: the load is expected to log nothing for this file, though it
    // holds no complete certificate.
    hubtest::WriteFile(app.path() / "certs" / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
    struct Case {
        const char* json;
        std::string folder;
        std::string expected;
        bool logged;
    };
    const std::string folder = app.path().string();
    // A relative path is joined to the folder and normalised, so "./certs/../certs/ca.pem" ends as
    // "certs/ca.pem" below it; an absolute path ignores the folder. The operator.pem case expects
    // a log line, so it relies on that file not existing on the machine running the test.
    for (const Case& c : {Case{R"({"caBundle": "certs/ca.pem"})", folder, folder + "/certs/ca.pem", false},
                          Case{R"({"caBundle": "./certs/../certs/ca.pem"})", folder, folder + "/certs/ca.pem", false},
                          Case{R"({"caBundle": "/etc/ssl/operator.pem"})", folder, "/etc/ssl/operator.pem", true},
                          Case{R"({"caBundle": "absent.pem"})", folder, folder + "/absent.pem", true},
                          Case{R"({"caBundle": ""})", folder, "", false},
                          Case{R"({"caBundle": 7})", folder, "/kept.pem", true}}) {
        SCOPED_TRACE(c.json);
        OperatorSettings::Reset();
        OperatorSettings::Get().caBundle = "/kept.pem";
        // The engine holds its own copy of the path, so both are set; the case with 7 then shows
        // that a refused value changes neither.
        engine::curl::SetCaBundle("/kept.pem");
        std::vector<std::string> lines;
        {
            hubtest::LogCapture log;
            OperatorSettings::Load(nlohmann::json::parse(c.json), c.folder);
            lines = log.Texts();
        }
        EXPECT_EQ(OperatorSettings::Get().caBundle, c.expected);
        EXPECT_EQ(engine::curl::CaBundle(), c.expected);
        // A bundle that is not there is still used: https fails rather than trusting less.
        EXPECT_EQ(lines.size(), c.logged ? 1u : 0u);
        for (const std::string& line : lines) EXPECT_NE(line.find("\"caBundle\""), std::string::npos) << line;
    }
    OperatorSettings::Reset();
    // The last case leaves "/kept.pem" in the engine, so this also proves that the reset reaches
    // it.
    EXPECT_EQ(engine::curl::CaBundle(), "");
    engine::Log::SetStderrEnabled(true);
}

} // namespace
