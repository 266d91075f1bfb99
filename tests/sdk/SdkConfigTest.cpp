/*
 * Checks how configuration text becomes a config object, when two such objects count as different,
 * and how the file addresses inside turn into full addresses and cache names. The first two tests
 * build on the JSON document from Base(), dump it to text and send it through ParseSdkConfig, so
 * an edit is made to the JSON and never to the parsed object. The comparison, address and name
 * tests are tables, where a new rule is one more row. The tests share no mutable state.
 */
#include "hub/sdk/SdkConfig.h"
#include "sdk/AdsTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

using adstest::App;
using adstest::Config;
using adstest::House;
using adstest::Remote;
using hub::ParseSdkConfig;
using nlohmann::json;

// Each of the three lists gets exactly one entry, so a test can edit index 0. The house entries
// differ in store id, com.p for phones and com.t for tablets, which shows which list vitials()
// picked.
json Base() {
    return Config(Remote("APPLOVIN-r1,APPLOVIN-r2", "APPLOVIN-i1"), {App("com.a", "a.png", "https://cdn/a.png")},
                  {House("com.p", "https://cdn/p.mp4", "https://cdn/p.png")},
                  {House("com.t", "https://cdn/t.mp4", "https://cdn/t.png")});
}

TEST(SdkConfigTest, TheFileIsReadWithItsTypesAndMissingKeysKeepTheirValues) {
    auto config = ParseSdkConfig(Base().dump());
    ASSERT_TRUE(config) << config.message();
    ASSERT_TRUE(config->remote_config);
    EXPECT_EQ(config->remote_config->PHONE_REWARDED_IDS, "APPLOVIN-r1,APPLOVIN-r2");
    EXPECT_EQ(config->remote_config->BANNER_TIMER, 10);
    // An assert, not an expectation, because the next line indexes the list.
    ASSERT_EQ(config->more_games.size(), 1u);
    EXPECT_EQ(config->more_games[0].icon, "https://cdn/a.png");
    EXPECT_EQ(config->vitials(false)[0].store_id, "com.p");
    EXPECT_EQ(config->vitials(true)[0].store_id, "com.t");

    // Wrong shapes are tolerated as well as missing keys: interstitialId is an array and
    // more_games is an object without apps, yet parsing succeeds and both end up empty. The timer
    // is absent and keeps its default of 5.
    auto sparse = ParseSdkConfig(R"({"remote_config": {"APP_IDS": "x", "interstitialId": [1]}, "more_games": {}})");
    ASSERT_TRUE(sparse) << sparse.message();
    EXPECT_EQ(sparse->remote_config->INTERSTITIAL_REWARDED_TIMER, 5);
    EXPECT_TRUE(sparse->remote_config->interstitialId.empty()) << "filled at run time, never from the file";
    EXPECT_TRUE(sparse->more_games.empty());
    EXPECT_TRUE(sparse->vitial_phone.empty());
    // Without the key the member tests false instead of holding defaults, so it has to be checked
    // before it is dereferenced.
    EXPECT_FALSE(ParseSdkConfig(R"({"more_games": {"apps": []}})")->remote_config);
}

// What counts as a change: the ad-unit keys, the promoted apps and this device class's house
// entries, field by field; a missing list is an empty one.
TEST(SdkConfigTest, AChangeIsAnyComparedFieldOfThisDeviceClass) {
    // Each edit is judged for both device classes, so a row carries two answers.
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        bool phoneChanged, tabletChanged;
    };
    const std::vector<Case> cases = {
        {"nothing", [](json&) {}, false, false},
        {"a rewarded id", [](json& c) { c["remote_config"]["PHONE_REWARDED_IDS"] = "APPLOVIN-r9"; }, true, true},
        {"the retry timer", [](json& c) { c["remote_config"]["INTERSTITIAL_REWARDED_TIMER"] = 6; }, true, true},
        {"an unused key", [](json& c) { c["remote_config"]["MOPUB_AD_UNIT_ID"] = "m"; }, false, false},
        {"no remote_config against one with defaults",
         [](json& c) {
             c.erase("remote_config");
             c["more_games"]["apps"] = json::array();
         },
         true, true},
        {"an icon name", [](json& c) { c["more_games"]["apps"][0]["icon_name"] = "b.png"; }, true, true},
        {"one more promoted app", [](json& c) { c["more_games"]["apps"].push_back(App("com.b", "b.png", "u")); }, true, true},
        {"a phone entry's frequency", [](json& c) { c["vitial_phone"]["apps"][0]["frequency"] = 4; }, true, false},
        {"a tablet entry's rank", [](json& c) { c["vitial_tablet"]["apps"][0]["rank"] = 2; }, false, true},
        {"a run-time field in the file", [](json& c) { c["vitial_phone"]["apps"][0]["leftFrequency"] = 1; }, false, false},
        {"the phone list gone", [](json& c) { c.erase("vitial_phone"); }, true, false},
    };
    const auto base = ParseSdkConfig(Base().dump());
    ASSERT_TRUE(base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row edits a document of its own, so changes do not pile up from one row to the
        // next.
        json edited = Base();
        c.edit(edited);
        auto fresh = ParseSdkConfig(edited.dump());
        ASSERT_TRUE(fresh) << fresh.message();
        // The last argument picks the house list to compare: false the phone list, true the tablet
        // list. A phone entry's new frequency therefore gives true here and false on the next
        // line.
        EXPECT_EQ(hub::ConfigChanged(*base, *fresh, false), c.phoneChanged);
        EXPECT_EQ(hub::ConfigChanged(*base, *fresh, true), c.tabletChanged);
    }
}

// The base's last segment, 1.2.json, is dropped before joining. From /ads/com.example.kids/ a
// single ../ then leads to /ads/, which gives /ads/moregame/a.png.
TEST(SdkConfigTest, FileUrlsResolveAgainstTheConfigurationsOwn) {
    const std::string base = "http://127.0.0.1:8080/ads/com.example.kids/1.2.json";
    // Surplus ../ steps stop at the root and never eat into the host: four of them from a folder
    // two levels deep give /x.png. A leading slash replaces the whole path, a full address is kept
    // as it is, a query is carried along, and an empty reference stays empty instead of becoming
    // the base.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../moregame/a.png", "http://127.0.0.1:8080/ads/moregame/a.png"},
        {"b.png", "http://127.0.0.1:8080/ads/com.example.kids/b.png"},
        {"./v/../c.mp4?v=2", "http://127.0.0.1:8080/ads/com.example.kids/c.mp4?v=2"},
        {"../../../../x.png", "http://127.0.0.1:8080/x.png"},
        {"/files/d.png", "http://127.0.0.1:8080/files/d.png"},
        {"https://cdn.example/e.png", "https://cdn.example/e.png"},
        {"", ""},
    };
    for (const auto& [reference, resolved] : cases) EXPECT_EQ(hub::ResolveUrl(base, reference), resolved) << reference;
    // A plain file path works as the base too. With an empty base the reference comes back
    // untouched, dots included.
    EXPECT_EQ(hub::ResolveUrl("/srv/ads/com.x/1.json", "../moregame/a.png"), "/srv/ads/moregame/a.png");
    EXPECT_EQ(hub::ResolveUrl("", "../moregame/a.png"), "../moregame/a.png");
}

// The name is what follows the last slash once query and fragment are cut off. Dot names and names
// with a backslash give an empty string, since joined to a folder they could point outside it.
TEST(SdkConfigTest, CacheNamesArePlainFileNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://cdn/x/promo.mp4", "promo.mp4"}, {"https://cdn/x/promo.mp4?v=2#t", "promo.mp4"},
        {"https://cdn/x/", ""},                   {"https://cdn/x/..", ""},
        {"https://cdn/x/.", ""},                  {"https://cdn/a\\..\\b.png", ""},
        {"", ""},                                 {"promo.png", "promo.png"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(hub::CacheFileName(url), name) << url;
}

} // namespace
