#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hub {

// The build's configuration from the built-in "config.json": versions, the start-up time budget,
// the update and debug switches and the list of sub apps. One record is shared by the whole
// process; readers take it at each access (every getter returns a copy) and never keep it.
// Until the launch page calls SetConfig, everyone sees the defaults below.
//
// Any thread may read or write it: a lock guards the record, which keeps the rare read from a
// worker (an analytics continuation, an unpack job) well defined.
class AppConst {
public:
    // Member names are the "config.json" member names, matched exactly.
    struct Config {
        bool DebugMode = true;
        bool UpdateMode = true;
        int32_t wrapVersion = 0;
        int32_t resVersion = 0;
        int32_t timeOut = 0;
        int32_t eventLevel = 0;
        bool testLocalUrl = false;
        std::string iosLocalPro;
        std::string androidLocalPro;
        std::vector<std::string> subappName;
        std::vector<int32_t> subappVersion;

        // Logs the record on one info line. The names of subappName are joined with ",".
        void Print() const;
    };

    static Config config();

    static bool DebugMode();
    static void SetDebugMode(bool value);
    static bool UpdateMode();
    static void SetUpdateMode(bool value);
    static int32_t wrapVersion();
    static int32_t resVersion();
    static int32_t timeOut();
    static int32_t eventLevel();
    static void SetEventLevel(int32_t value);

    // Parses `text` as "config.json" into a fresh record of defaults, makes it the current record
    // (property writes made before are gone) and prints it. It never fails:
    // - text that is not a JSON object leaves every field at its default;
    // - a member of the wrong JSON type (an integer that is fractional or outside 32 bits, a list
    //   with one element of the wrong type) keeps that member's default, the others are used;
    // in both cases one error line says what was wrong. Unknown members are ignored.
    // - a sub-app name in iosLocalPro, androidLocalPro or subappName that is not an app name
    //   (letters, digits, "_" and "-"; "../x" is not) is dropped from the record with one error
    //   line each, together with its version in subappVersion; empty names stay.
    static void SetConfig(const std::string& text);

    static std::string getIosLocalPro();
    static std::string getAndroidLocalPro();
    static std::vector<std::string> getSubAppName();
    static std::vector<std::string> getAllSubAppName();
    static std::vector<int32_t> getSubAppVersion();
    static std::vector<int32_t> getAllSubAppVersion();
    // The version at the index of the first exact match in subappName; -1 when the name is not
    // listed or subappVersion has no entry at that index.
    static int32_t getSubAppVersion(const std::string& subappName);

    // The built-in sub apps of this platform: androidLocalPro on Android, iosLocalPro elsewhere,
    // split at every "," with names kept as they stand. Like any split, an empty text gives one
    // empty name and a trailing comma gives a trailing empty name; callers skip names whose
    // files are missing.
    static std::vector<std::string> LocalProList();
    static std::vector<std::string> SplitAtComma(const std::string& text);
};

} // namespace hub
