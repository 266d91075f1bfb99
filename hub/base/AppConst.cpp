/*
 * Keeps one configuration record for the whole process and fills it from JSON text. SetConfig
 * passes the text to Parse, which starts from a record of defaults, copies in the members of the
 * right type through MemberReader and then removes sub-app names that break the name rule. The
 * finished record replaces the shared one in a single step under the mutex. Single-field access
 * goes through Read and Write, which lock for that one field, so two getter calls in a row may see
 * different records if SetConfig runs between them.
 */
#include "hub/base/AppConst.h"

#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/base/AppName.h"

#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

namespace hub {
namespace {

using nlohmann::json;

// The record and the mutex that guards it; current may be touched only while the mutex is held.
struct ConfigState {
    std::mutex mutex;
    AppConst::Config current;
};

ConfigState& State() {
    // Built on first use, which C++ makes thread-safe, so it also works when called from another
    // file's static initialiser.
    static ConfigState state;
    return state;
}

// Tells whether a JSON number fits int32_t, so that the casts in Int and IntList cannot change its
// value.
bool IsInt32(const json& value) {
    // Unsigned values come first because is_number_integer is true for them too. Read as int64_t,
    // 18446744073709551615 would turn into -1 and pass the range test below.
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (value.is_number_integer()) {
        int64_t v = value.get<int64_t>();
        return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    }
    // A number written with a fraction is a float to the parser, so 3.0 is refused just like 3.5.
    return false;
}

// Reads the members of a "config.json" object into `config`. A member that is present with the
// wrong type leaves its field as it was and is named in `wrong`, so the caller can report all of
// them on one line.
class MemberReader {
public:
    // Keeps references, so the JSON object and the string must outlive the reader.
    MemberReader(const json& object, std::string& wrong) : object_(object), wrong_(wrong) {}

    // An absent member is no error: the field keeps its value and nothing is reported. The other
    // readers treat absence the same way.
    void Bool(const char* name, bool& field) {
        if (const json* v = Find(name)) {
            if (v->is_boolean()) field = v->get<bool>();
            else Wrong(name, "a boolean");
        }
    }

    void Int(const char* name, int32_t& field) {
        if (const json* v = Find(name)) {
            if (IsInt32(*v)) field = static_cast<int32_t>(v->get<int64_t>());
            else Wrong(name, "a 32-bit integer");
        }
    }

    void String(const char* name, std::string& field) {
        if (const json* v = Find(name)) {
            if (v->is_string()) field = v->get<std::string>();
            else Wrong(name, "a string");
        }
    }

    void StringList(const char* name, std::vector<std::string>& field) {
        const json* v = Find(name);
        if (!v) return;
        bool ok = v->is_array();
        // The loop stops at the first element of the wrong type, and the field is assigned only
        // after the whole list has passed, so a list is taken complete or not at all.
        for (size_t i = 0; ok && i < v->size(); ++i) ok = (*v)[i].is_string();
        if (!ok) return Wrong(name, "an array of strings");
        field = v->get<std::vector<std::string>>();
    }

    void IntList(const char* name, std::vector<int32_t>& field) {
        const json* v = Find(name);
        if (!v) return;
        bool ok = v->is_array();
        for (size_t i = 0; ok && i < v->size(); ++i) ok = IsInt32((*v)[i]);
        if (!ok) return Wrong(name, "an array of 32-bit integers");
        // Cleared only after the check above, so a bad list leaves the old contents in place.
        field.clear();
        for (const auto& item : *v) field.push_back(static_cast<int32_t>(item.get<int64_t>()));
    }

private:
    // Null means the member is absent. A member whose value is JSON null is found, and is then
    // reported as having the wrong type.
    const json* Find(const char* name) const {
        auto it = object_.find(name);
        return it == object_.end() ? nullptr : &*it;
    }

    void Wrong(const char* name, const char* expected) {
        // Joins the entries into one text, such as "timeOut (expected a 32-bit integer),
        // subappName (expected an array of strings)".
        if (!wrong_.empty()) wrong_ += ", ";
        wrong_ += std::string(name) + " (expected " + expected + ")";
    }

    const json& object_;
    std::string& wrong_;
};

// Sub-app names become file and folder names in the data folder ("<name>.txt", "<name>/"), so
// a listed name that breaks the app-name rule ("../x") would reach outside it: such a name is
// dropped with an error line. An empty name (a trailing comma) names no file and stays.
bool KeepName(const char* member, const std::string& name) {
    if (name.empty() || IsValidAppName(name)) return true;
    engine::Log::Error(std::string("AppConst>>> config.json ") + member + ": \"" + name + "\" is skipped: " + kAppNameRule);
    return false;
}

// Rebuilds the list from the names that pass: "a,../x,b" becomes "a,b".
void DropBadNames(const char* member, std::string& commaList) {
    std::string kept;
    bool dropped = false;
    bool first = true;
    for (const auto& name : AppConst::SplitAtComma(commaList)) {
        if (!KeepName(member, name)) {
            dropped = true;
            continue;
        }
        // A flag is used because kept may still be empty after an empty first name. For ",../x,a"
        // the result is ",a"; testing kept.empty() instead would lose the comma and with it the
        // empty name.
        if (!first) kept += ",";
        kept += name;
        first = false;
    }
    if (dropped) commaList = kept;
}

// A dropped name takes its version along, so the others keep theirs.
void DropBadNames(std::vector<std::string>& names, std::vector<int32_t>& versions) {
    // Runs from the back so that erasing does not shift the indices still to be visited. The
    // decrement inside the condition lets the unsigned index end at 0 and copes with an empty
    // list.
    for (size_t i = names.size(); i-- > 0;) {
        if (KeepName("subappName", names[i])) continue;
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
        // The version list may be shorter than the name list, in which case there is nothing to
        // erase. Names a, ../x, b with versions 1, 2, 3 become a, b with 1, 3.
        if (i < versions.size()) versions.erase(versions.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Where JSON text stops parsing, as the parser says it ("parse error at line 2, column 5: ...").
std::string WhereItStops(const std::string& text) {
    // Parses a second time with exceptions on, because the non-throwing parse in Parse does not
    // say where it failed.
    try {
        json parsed = json::parse(text);
        (void)parsed;
    } catch (const json::exception& error) {
        std::string what = error.what();
        // The library starts its messages with a bracketed id; the text after the first "] " is
        // what a reader needs.
        size_t id = what.find("] ");
        return id == std::string::npos ? what : what.substr(id + 2);
    }
    return "unknown position";
}

AppConst::Config Parse(const std::string& text) {
    AppConst::Config config;
    // The false argument makes bad text yield a discarded value instead of an exception. Text such
    // as "[1]" parses but is no object, and takes the same way out without a position in the
    // message.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        engine::Log::Error(std::string("AppConst>>> config.json is not a JSON object") +
                           (doc.is_discarded() ? " (it does not parse: " + WhereItStops(text) + ")" : "") +
                           ", using the defaults");
        return config;
    }
    std::string wrong;
    MemberReader read(doc, wrong);
    read.Bool("DebugMode", config.DebugMode);
    read.Bool("UpdateMode", config.UpdateMode);
    read.Int("wrapVersion", config.wrapVersion);
    read.Int("resVersion", config.resVersion);
    read.Int("timeOut", config.timeOut);
    read.Int("eventLevel", config.eventLevel);
    read.Bool("testLocalUrl", config.testLocalUrl);
    read.String("iosLocalPro", config.iosLocalPro);
    read.String("androidLocalPro", config.androidLocalPro);
    read.StringList("subappName", config.subappName);
    read.IntList("subappVersion", config.subappVersion);
    if (!wrong.empty())
        engine::Log::Error("AppConst>>> config.json members of the wrong type keep their defaults: " + wrong);
    DropBadNames("iosLocalPro", config.iosLocalPro);
    DropBadNames("androidLocalPro", config.androidLocalPro);
    // Has to wait until both lists are read, because a name and its version are matched by index.
    DropBadNames(config.subappName, config.subappVersion);
    return config;
}

// The member pointer picks the field. The returned copy is made before the lock is released, so
// the caller never holds a reference into the shared record.
template <typename T>
T Read(T AppConst::Config::*field) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.current.*field;
}

// A Read followed by a Write is two separate locks, so another thread's change in between would be
// overwritten.
template <typename T>
void Write(T AppConst::Config::*field, T value) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.current.*field = std::move(value);
}

} // namespace

// DebugMode, UpdateMode and subappVersion are not part of the printed line.
void AppConst::Config::Print() const {
    std::string names;
    for (size_t i = 0; i < subappName.size(); ++i) {
        if (i > 0) names += ",";
        names += subappName[i];
    }
    engine::Log::Info("wrapVersion:" + std::to_string(wrapVersion) +
                      "     resVersion:" + std::to_string(resVersion) +
                      "     timeOut:" + std::to_string(timeOut) +
                      "     eventLevel:" + std::to_string(eventLevel) +
                      "   testLocalUrl:" + (testLocalUrl ? "True" : "False") +
                      "  iosLocalPro:" + iosLocalPro +
                      "  androidLocalPro:" + androidLocalPro +
                      "  subappName:" + names);
}

// Copies the whole record under one lock; use it when several fields must come from the same
// configuration.
AppConst::Config AppConst::config() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.current;
}

bool AppConst::DebugMode() { return Read(&Config::DebugMode); }
void AppConst::SetDebugMode(bool value) { Write(&Config::DebugMode, value); }
bool AppConst::UpdateMode() { return Read(&Config::UpdateMode); }
void AppConst::SetUpdateMode(bool value) { Write(&Config::UpdateMode, value); }
int32_t AppConst::wrapVersion() { return Read(&Config::wrapVersion); }
int32_t AppConst::resVersion() { return Read(&Config::resVersion); }
int32_t AppConst::timeOut() { return Read(&Config::timeOut); }
int32_t AppConst::eventLevel() { return Read(&Config::eventLevel); }
void AppConst::SetEventLevel(int32_t value) { Write(&Config::eventLevel, value); }

void AppConst::SetConfig(const std::string& text) {
    // Parse logs its errors, so it runs before the lock is taken. The mutex is not recursive, and
    // a log listener that called a getter under it would deadlock.
    Config parsed = Parse(text);
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        s.current = parsed;
    }
    // Printed from the local copy: the log's listeners may read AppConst themselves.
    parsed.Print();
}

std::string AppConst::getIosLocalPro() { return Read(&Config::iosLocalPro); }
std::string AppConst::getAndroidLocalPro() { return Read(&Config::androidLocalPro); }
std::vector<std::string> AppConst::getSubAppName() { return Read(&Config::subappName); }
// Returns the same list as getSubAppName; neither of them filters.
std::vector<std::string> AppConst::getAllSubAppName() { return Read(&Config::subappName); }
std::vector<int32_t> AppConst::getSubAppVersion() { return Read(&Config::subappVersion); }
std::vector<int32_t> AppConst::getAllSubAppVersion() { return Read(&Config::subappVersion); }

// Names and versions are searched under one lock so that their indices belong together. Fetching
// them with two getters could mix lists from before and after a SetConfig. With names a, b and
// versions 4, "a" gives 4 and "b" gives -1.
int32_t AppConst::getSubAppVersion(const std::string& subappName) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    const auto& names = s.current.subappName;
    const auto& versions = s.current.subappVersion;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == subappName) return i < versions.size() ? versions[i] : -1;
    }
    return -1;
}

std::vector<std::string> AppConst::LocalProList() {
    return SplitAtComma(engine::Application::IsAndroid() ? getAndroidLocalPro() : getIosLocalPro());
}

std::vector<std::string> AppConst::SplitAtComma(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            // After a trailing comma start equals the text's size, for which substr returns an
            // empty string instead of throwing.
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

} // namespace hub
