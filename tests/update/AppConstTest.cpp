/*
 * Feeds JSON texts to the process-wide configuration and checks the record, the lookups on it and
 * the log lines they cause. A call to SetConfig replaces the whole record: members that are absent
 * or of the wrong type take their defaults, problems go to the error log, and a summary goes to
 * the info log. The later tests cover finding a sub-app's version by its name's index, choosing
 * the local list by platform, and dropping names that are unfit as file names. Because record and
 * platform are static, the fixture puts both back after a test.
 */
#include "hub/base/AppConst.h"

#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using hub::AppConst;
using Strings = std::vector<std::string>;
using Ints = std::vector<int32_t>;

class AppConstTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty object gives the default record but also logs its summary line, so the log is
        // cleared after it and the tests count from zero.
        AppConst::SetConfig("{}");
        log_.Clear();
    }

    void TearDown() override {
        AppConst::SetConfig("{}");
        // Some tests switch the platform, which would otherwise stay switched for the tests that
        // follow.
        engine::Application::Reset();
    }

    std::vector<std::string> Lines(engine::LogType type) const { return log_.Lines(type); }

    // The defaults are written out here and not taken from a fresh Config, so a default changed by
    // accident fails the tests.
    void ExpectDefaults() {
        auto c = AppConst::config();
        EXPECT_TRUE(c.DebugMode);
        EXPECT_TRUE(c.UpdateMode);
        EXPECT_EQ(c.wrapVersion, 0);
        EXPECT_EQ(c.resVersion, 0);
        EXPECT_EQ(c.timeOut, 0);
        EXPECT_EQ(c.eventLevel, 0);
        EXPECT_FALSE(c.testLocalUrl);
        EXPECT_EQ(c.iosLocalPro, "");
        EXPECT_EQ(c.androidLocalPro, "");
        EXPECT_TRUE(c.subappName.empty());
        EXPECT_TRUE(c.subappVersion.empty());
    }

    hubtest::LogCapture log_;
};

TEST_F(AppConstTest, AFileWithOnlyWrapVersionKeepsEveryOtherDefault) {
    AppConst::SetConfig(R"({"wrapVersion": 12})");
    EXPECT_EQ(AppConst::wrapVersion(), 12);
    EXPECT_TRUE(AppConst::DebugMode());
    EXPECT_TRUE(AppConst::UpdateMode());
    EXPECT_EQ(AppConst::timeOut(), 0);
    EXPECT_TRUE(AppConst::getSubAppName().empty());
    EXPECT_TRUE(AppConst::getSubAppVersion().empty());
    EXPECT_TRUE(Lines(engine::LogType::Error).empty());
}

TEST_F(AppConstTest, AFullFileSetsEveryFieldAndPrintsOneLine) {
    // The last line holds a member that is not known and one whose name differs from DebugMode
    // only in case. Neither sets anything or logs an error: DebugMode stays false as given above.
    AppConst::SetConfig(R"({
        "DebugMode": false, "UpdateMode": false, "wrapVersion": 3, "resVersion": -2,
        "timeOut": 15, "eventLevel": 2, "testLocalUrl": true,
        "iosLocalPro": "pets,cars", "androidLocalPro": "pets,",
        "subappName": ["pets", "cars", "farm"], "subappVersion": [4, 5, 6],
        "unknown": {"ignored": true}, "debugmode": true
    })");

    auto c = AppConst::config();
    EXPECT_FALSE(c.DebugMode);
    EXPECT_FALSE(c.UpdateMode);
    EXPECT_EQ(c.wrapVersion, 3);
    EXPECT_EQ(AppConst::resVersion(), -2);
    EXPECT_EQ(AppConst::timeOut(), 15);
    EXPECT_EQ(AppConst::eventLevel(), 2);
    EXPECT_TRUE(c.testLocalUrl);
    EXPECT_EQ(AppConst::getIosLocalPro(), "pets,cars");
    // The text is kept as written; the trailing comma only matters when the list is split.
    EXPECT_EQ(AppConst::getAndroidLocalPro(), "pets,");
    EXPECT_EQ(AppConst::getAllSubAppName(), (Strings{"pets", "cars", "farm"}));
    EXPECT_EQ(AppConst::getAllSubAppVersion(), (Ints{4, 5, 6}));

    // The comparison is exact, spacing included, and allows one line only. DebugMode, UpdateMode
    // and the version list are not part of the summary.
    EXPECT_EQ(Lines(engine::LogType::Info),
              Strings{"wrapVersion:3     resVersion:-2     timeOut:15     eventLevel:2   testLocalUrl:True"
                      "  iosLocalPro:pets,cars  androidLocalPro:pets,  subappName:pets,cars,farm"});
    EXPECT_TRUE(Lines(engine::LogType::Error).empty());
}

TEST_F(AppConstTest, TheDefaultRecordPrintsFalseAndEmptyLists) {
    AppConst::SetConfig("{}");
    EXPECT_EQ(Lines(engine::LogType::Info),
              Strings{"wrapVersion:0     resVersion:0     timeOut:0     eventLevel:0   testLocalUrl:False"
                      "  iosLocalPro:  androidLocalPro:  subappName:"});
}

TEST_F(AppConstTest, TextThatIsNotAnObjectGivesTheDefaultsAndOneError) {
    // The texts are of two kinds: some do not parse, others are valid JSON but no object. Both
    // must end in the default record.
    for (const char* text : {"not json", "", "[1, 2]", "42", "null", "\"text\"", "{\"wrapVersion\": 3"}) {
        SCOPED_TRACE(text);
        // Moves the record away from its defaults first, so that finding defaults afterwards
        // proves they were restored and not merely left alone.
        AppConst::SetConfig(R"({"wrapVersion": 9, "DebugMode": false})");
        // Counted after the call above, so the differences below belong to the second call alone.
        size_t errors = Lines(engine::LogType::Error).size();
        size_t infos = Lines(engine::LogType::Info).size();

        AppConst::SetConfig(text);

        ExpectDefaults();
        EXPECT_EQ(Lines(engine::LogType::Error).size(), errors + 1);
        // Text that does not parse is told where it stops.
        if (std::string(text) == "{\"wrapVersion\": 3") {
            // The text is 17 characters long and its closing brace is missing, so parsing stops at
            // the end of the input, column 18.
            EXPECT_NE(Lines(engine::LogType::Error).back().find("line 1, column 18"), std::string::npos)
                << Lines(engine::LogType::Error).back();
        }
        // The record of defaults is still printed.
        EXPECT_EQ(Lines(engine::LogType::Info).size(), infos + 1);
    }
}

TEST_F(AppConstTest, AMemberOfTheWrongTypeKeepsItsDefaultAndTheOthersApply) {
    // The value is raw JSON text, pasted into the object as it stands; strings therefore carry
    // their own quotes.
    struct Case {
        const char* member;
        const char* value;
    };
    // Nothing is converted or cut to fit. 4294967296 is 2 to the power of 32 and would become 0 in
    // 32 bits, and -2147483649 is one below the smallest int32_t. A 0 is not taken for false, nor
    // the string "true" for true. One wrong element costs the whole list: ["a", 1] does not leave
    // "a" behind.
    const Case cases[] = {
        {"timeOut", "\"5\""},
        {"timeOut", "2.5"},
        {"timeOut", "4294967296"},
        {"timeOut", "-2147483649"},
        {"DebugMode", "0"},
        {"testLocalUrl", "\"true\""},
        {"iosLocalPro", "null"},
        {"androidLocalPro", "[\"a\"]"},
        {"subappName", "[\"a\", 1]"},
        {"subappName", "\"a,b\""},
        {"subappVersion", "[1, \"2\"]"},
        {"subappVersion", "[1, 2.5]"},
    };
    for (const auto& c : cases) {
        // A valid wrapVersion goes in beside the wrong member, to show that the rest of the file
        // still applies.
        std::string text = std::string("{\"wrapVersion\": 7, \"") + c.member + "\": " + c.value + "}";
        SCOPED_TRACE(text);
        size_t errors = Lines(engine::LogType::Error).size();

        AppConst::SetConfig(text);

        EXPECT_EQ(AppConst::wrapVersion(), 7);
        auto record = AppConst::config();
        // One member is wrong per case and the others here are absent, so each of these fields
        // must equal its default whichever case is running.
        AppConst::Config defaults;
        EXPECT_EQ(record.timeOut, defaults.timeOut);
        EXPECT_EQ(record.DebugMode, defaults.DebugMode);
        EXPECT_EQ(record.testLocalUrl, defaults.testLocalUrl);
        EXPECT_EQ(record.iosLocalPro, defaults.iosLocalPro);
        EXPECT_EQ(record.androidLocalPro, defaults.androidLocalPro);
        EXPECT_EQ(record.subappName, defaults.subappName);
        EXPECT_EQ(record.subappVersion, defaults.subappVersion);

        auto lines = Lines(engine::LogType::Error);
        ASSERT_EQ(lines.size(), errors + 1);
        // The error has to name the member, so that whoever edits the file can find it.
        EXPECT_NE(lines.back().find(c.member), std::string::npos) << lines.back();
    }
}

TEST_F(AppConstTest, SeveralWrongMembersAreReportedOnOneLine) {
    // Two members are wrong and must share a single error line. The wrapVersion is the largest
    // int32_t, which still has to be accepted.
    AppConst::SetConfig(R"({"timeOut": "x", "eventLevel": true, "resVersion": 2, "wrapVersion": 2147483647})");
    EXPECT_EQ(AppConst::resVersion(), 2);
    EXPECT_EQ(AppConst::wrapVersion(), 2147483647);
    auto errors = Lines(engine::LogType::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("timeOut"), std::string::npos);
    EXPECT_NE(errors[0].find("eventLevel"), std::string::npos);
}

TEST_F(AppConstTest, PropertyWritesLastOnlyUntilTheNextSetConfig) {
    AppConst::SetConfig(R"({"DebugMode": false, "eventLevel": 1})");
    AppConst::SetDebugMode(true);
    AppConst::SetUpdateMode(false);
    AppConst::SetEventLevel(2);
    EXPECT_TRUE(AppConst::DebugMode());
    EXPECT_FALSE(AppConst::UpdateMode());
    EXPECT_EQ(AppConst::eventLevel(), 2);

    // Leaves out UpdateMode and eventLevel, which were written by hand above. They go back to true
    // and 0, not to the written values, because the new record starts from the defaults.
    AppConst::SetConfig(R"({"DebugMode": false})");
    EXPECT_FALSE(AppConst::DebugMode());
    EXPECT_TRUE(AppConst::UpdateMode());
    EXPECT_EQ(AppConst::eventLevel(), 0);
}

TEST_F(AppConstTest, SubAppVersionIsLookedUpAtTheFirstExactMatch) {
    // Names and versions are matched by index. There are five names but only four versions, so
    // "farm" at index 4 has none, while the empty name at index 3 gets version 4.
    AppConst::SetConfig(R"({"subappName": ["pets", "cars", "pets", "", "farm"], "subappVersion": [1, 2, 3, 4]})");
    struct Case {
        const char* name;
        int32_t version;
    };
    const Case cases[] = {
        {"pets", 1},  // listed twice: the first index wins
        {"cars", 2},
        {"", 4},      // an empty name only matches when listed
        {"farm", -1}, // listed, but subappVersion has no entry at its index
        {"Pets", -1}, // case-sensitive
        {"zoo", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(AppConst::getSubAppVersion(std::string(c.name)), c.version) << c.name;

    AppConst::SetConfig(R"({"subappName": ["pets"], "subappVersion": [1]})");
    // With no empty name in the list, an empty name is as unknown as any other and gives -1.
    EXPECT_EQ(AppConst::getSubAppVersion(std::string("")), -1);
}

TEST_F(AppConstTest, ThePlatformListIsSplitAtEveryCommaWithoutTrimming) {
    AppConst::SetConfig(R"({"androidLocalPro": "pets,cars,", "iosLocalPro": "farm,zoo"})");

    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    // The comma at the end yields an empty last entry, which is kept.
    EXPECT_EQ(AppConst::LocalProList(), (Strings{"pets", "cars", ""}));
    engine::Application::SetPlatform(engine::RuntimePlatform::IPhonePlayer);
    EXPECT_EQ(AppConst::LocalProList(), (Strings{"farm", "zoo"}));
    // The editor platform reads the iOS list, not the Android one. The platform is looked at when
    // LocalProList is called, so no new SetConfig is needed after a switch.
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxEditor);
    EXPECT_EQ(AppConst::LocalProList(), (Strings{"farm", "zoo"}));
    // A name with white space is not trimmed into another name: it is not a name at all.
    AppConst::SetConfig(R"({"iosLocalPro": " farm,zoo"})");
    EXPECT_EQ(AppConst::LocalProList(), (Strings{"zoo"}));

    // The result has one part more than the text has commas, so an empty text gives one empty
    // string and not an empty list.
    EXPECT_EQ(AppConst::SplitAtComma(""), Strings{""});
    EXPECT_EQ(AppConst::SplitAtComma(",,"), (Strings{"", "", ""}));
    EXPECT_EQ(AppConst::SplitAtComma("one"), Strings{"one"});
}

// Listed names become file and folder names in the data folder; one that could reach outside it
// is dropped with an error, and its version goes with it.
TEST_F(AppConstTest, ListedNamesThatAreNotAppNamesAreDropped) {
    // Path steps, separators of both kinds, a space, a letter outside ASCII and an embedded zero
    // byte. The last needs its length spelled out, since a plain literal would end at the zero.
    const Strings bad = {"../x", "..", ".", "a/b", "a\\b", "/abs", "x y", "caf\xc3\xa9", std::string("x\0y", 3)};
    std::string badList;
    for (const auto& name : bad) badList += name + ",";
    // In the Android list the nine bad names sit between two good ones; the iOS list holds nothing
    // else, so it must come out empty.
    nlohmann::json config = {{"androidLocalPro", "pets," + badList + "cars,"}, {"iosLocalPro", badList}};
    config["subappName"] = Strings{"pets"};
    for (const auto& name : bad) config["subappName"].push_back(name);
    config["subappName"].push_back("a_b-1");
    // Eleven versions for eleven names: "pets", the nine bad ones and "a_b-1". The survivors must
    // keep 1 and 11. If only the names were dropped, "a_b-1" would move to index 1 and wrongly get
    // version 2.
    config["subappVersion"] = Ints{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    AppConst::SetConfig(config.dump());
    EXPECT_EQ(AppConst::getAndroidLocalPro(), "pets,cars,");
    EXPECT_EQ(AppConst::getIosLocalPro(), "");
    EXPECT_EQ(AppConst::getSubAppName(), (Strings{"pets", "a_b-1"}));
    EXPECT_EQ(AppConst::getSubAppVersion(), (Ints{1, 11}));
    EXPECT_EQ(AppConst::getSubAppVersion(std::string("a_b-1")), 11);
    EXPECT_EQ(AppConst::getSubAppVersion(std::string("../x")), -1);
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    // Dropping names leaves the empty entry after the final comma in place.
    EXPECT_EQ(AppConst::LocalProList(), (Strings{"pets", "cars", ""}));

    auto errors = Lines(engine::LogType::Error);
    // One error for each bad name in each of the three members, 27 in all. A version dropped along
    // with its name gets no line of its own.
    ASSERT_EQ(errors.size(), 3 * bad.size());
    for (const char* member : {"androidLocalPro", "iosLocalPro", "subappName"}) {
        int lines = 0;
        // The space before and the colon after pin the match to the place where the message gives
        // its member.
        for (const auto& line : errors)
            if (line.find(std::string(" ") + member + ": ") != std::string::npos) {
                ++lines;
                EXPECT_NE(line.find("an app name is made of letters, digits"), std::string::npos) << line;
            }
        EXPECT_EQ(lines, static_cast<int>(bad.size())) << member;
    }
    // Names are reported in the order in which they are listed, so the first error quotes the
    // first bad name.
    EXPECT_NE(errors[0].find("\"../x\""), std::string::npos) << errors[0];
}

} // namespace
