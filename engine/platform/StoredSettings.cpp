/*
 * Keeps a map of named ints, floats and strings in memory and mirrors it to one JSON file, both
 * behind a single mutex. Calls that touch the map go through Loaded, which takes the lock and
 * reads the file the first time; Reload locks and reads by itself. Getters look the key up with
 * Find, while setters go through Store, which checks the text, updates the map and rewrites the
 * whole file before returning. A failed write leaves the new value in memory and marks the state
 * dirty, so the next Set, delete or Save writes again. Functions ending in Locked expect the
 * caller to hold the mutex.
 */
#include "engine/platform/StoredSettings.h"
#include "engine/base/FileDescriptor.h"

#include "engine/base/Result.h"
#include "engine/platform/Application.h"
#include "engine/platform/AtomicFile.h"
#include "engine/base/Log.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace engine {
namespace {

namespace fs = std::filesystem;
using Value = std::variant<int, float, std::string>;

constexpr const char* kFileName = "settings.json";

struct SettingsState {
    std::mutex mutex;
    bool loaded = false;
    // Set when a write failed, so Save() knows the file lags behind memory.
    bool dirty = false;
    // Fixed by LoadLocked, so writes go back to the folder the values came from even if the data
    // path has changed since.
    std::string folder;
    std::map<std::string, Value> values;
};

// A function-local static is built on first use, so settings also work from another file's static
// initialiser.
SettingsState& State() {
    static SettingsState state;
    return state;
}


std::string PathIn(const std::string& folder) { return folder + "/" + kFileName; }

void LoadLocked(SettingsState& s) {
    s.values.clear();
    s.dirty = false;
    // Set before any early return: a missing or unreadable file counts as loaded and empty, and is
    // not tried again until Reload.
    s.loaded = true;
    s.folder = Application::persistentDataPath();
    std::string path = PathIn(s.folder);

    std::error_code ec;
    // With an error code the check does not throw; a path that cannot be examined is treated like
    // a missing file, without a log line.
    if (!fs::exists(path, ec)) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Log::Error("StoredSettings>>> cannot read " + path + ", starting empty");
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Exceptions are turned off here, so bad text comes back as a discarded value and takes the
    // branch below.
    nlohmann::json doc = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        // Kept aside rather than overwritten by the next write: what it held may still be read
        // by hand.
        in.close();
        std::string aside = path + ".bad";
        std::string kept = ::rename(path.c_str(), aside.c_str()) == 0
                               ? "kept as " + aside
                               : "could not be kept aside (" + ErrnoText() + ")";
        Log::Error("StoredSettings>>> " + path + " is not a JSON object of settings, " + kept + "; starting empty");
        return;
    }

    // A member of a type this file never holds is skipped, but the good ones are kept, so one
    // bad entry does not cost every other setting at the next write.
    std::string skipped;
    for (auto& [key, item] : doc.items()) {
        if (item.is_number_integer()) {
            // The parser holds non-negative integers as unsigned, so each kind is compared in its
            // own type. Read as int64_t, 18446744073709551615 would turn into -1 and pass;
            // compared unsigned, it exceeds 2147483647 and is skipped.
            bool fits = item.is_number_unsigned()
                            ? item.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int>::max())
                            : item.get<int64_t>() >= std::numeric_limits<int>::min() &&
                                  item.get<int64_t>() <= std::numeric_limits<int>::max();
            if (fits) {
                s.values[key] = static_cast<int>(item.get<int64_t>());
                continue;
            }
        } else if (item.is_number_float()) {
            // The spelling in the file decides the type: 2 loads as an int, 2.0 as a float.
            s.values[key] = static_cast<float>(item.get<double>());
            continue;
        } else if (item.is_string()) {
            s.values[key] = item.get<std::string>();
            continue;
        }
        // Reached by booleans, nulls, arrays, objects and integers outside the int range.
        skipped += skipped.empty() ? "\"" + key + "\"" : ", \"" + key + "\"";
    }
    if (!skipped.empty())
        Log::Error("StoredSettings>>> " + path + ": skipped entries that are not an int, float or string: " +
                   skipped);
}

// Moves the held lock into the caller's empty one, so the returned state stays guarded until the
// caller's lock goes out of scope. Calling it again while holding that lock would deadlock, since
// the mutex is not recursive.
SettingsState& Loaded(std::unique_lock<std::mutex>& lock) {
    auto& s = State();
    lock = std::unique_lock(s.mutex);
    if (!s.loaded) LoadLocked(s);
    return s;
}

void WriteLocked(SettingsState& s) {
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [key, value] : s.values) {
        // A whole float keeps its decimal point when written (2.0f becomes 2.0), so the next load
        // gives it the same type.
        std::visit([&, &k = key](auto& v) { doc[k] = v; }, value);
    }
    auto written = WriteFileAtomically(s.folder, PathIn(s.folder), doc.dump(1, '\t') + "\n");
    // One success clears the flag whatever failed before, because each write holds the whole map.
    s.dirty = !written;
    if (!written) Log::Error("StoredSettings>>> " + written.message());
}

// The file is JSON, which holds UTF-8 text only.
bool IsValidUtf8(const std::string& text) {
    // Dumping a JSON string throws on invalid UTF-8; only that outcome is used and the text is
    // thrown away.
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Stores `value` and writes the file unless it already holds that exact value. Keys and strings
// are checked before storing so memory and file never disagree about a value the file refuses.
void Store(const char* operation, const std::string& key, Value value) {
    auto* text = std::get_if<std::string>(&value);
    if (!IsValidUtf8(key) || (text && !IsValidUtf8(*text))) {
        Log::Error(std::string("StoredSettings>>> ") + operation + ": the key or value is not valid UTF-8");
        return;
    }
    std::unique_lock<std::mutex> lock;
    auto& s = Loaded(lock);
    auto it = s.values.find(key);
    // Variants compare equal only when their types match too, so replacing int 1 with float 1.0 is
    // a change and gets written. While dirty, even an unchanged value is written, to bring the
    // file up to date.
    if (it != s.values.end() && it->second == value && !s.dirty) return;
    s.values[key] = std::move(value);
    WriteLocked(s);
}

template <typename T>
std::optional<T> Find(const std::string& key) {
    std::unique_lock<std::mutex> lock;
    auto& s = Loaded(lock);
    auto it = s.values.find(key);
    if (it == s.values.end()) return std::nullopt;
    // Nothing is converted: a 3 stored with SetInt gives GetFloat its default.
    if (auto* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
}

template <typename T>
T Get(const std::string& key, const T& defaultValue) {
    return Find<T>(key).value_or(defaultValue);
}

} // namespace

bool StoredSettings::HasKey(const std::string& key) {
    std::unique_lock<std::mutex> lock;
    auto& s = Loaded(lock);
    return s.values.count(key) != 0;
}

void StoredSettings::DeleteKey(const std::string& key) {
    std::unique_lock<std::mutex> lock;
    auto& s = Loaded(lock);
    // A missing key costs no write unless an earlier one failed.
    if (s.values.erase(key) == 0 && !s.dirty) return;
    WriteLocked(s);
}

// Writes even when the map was already empty, which leaves a file holding an empty object.
void StoredSettings::DeleteAll() {
    std::unique_lock<std::mutex> lock;
    auto& s = Loaded(lock);
    s.values.clear();
    WriteLocked(s);
}

int StoredSettings::GetInt(const std::string& key, int defaultValue) { return Get<int>(key, defaultValue); }

std::optional<int> StoredSettings::FindInt(const std::string& key) { return Find<int>(key); }

void StoredSettings::SetInt(const std::string& key, int value) { Store("SetInt", key, value); }

float StoredSettings::GetFloat(const std::string& key, float defaultValue) { return Get<float>(key, defaultValue); }

void StoredSettings::SetFloat(const std::string& key, float value) {
    // The JSON writer would turn NaN or infinity into null, which the next load skips, so the
    // value would be lost without this check.
    if (!std::isfinite(value)) {
        Log::Error("StoredSettings>>> SetFloat(\"" + key + "\"): a non-finite value cannot be stored");
        return;
    }
    Store("SetFloat", key, value);
}

std::string StoredSettings::GetString(const std::string& key, const std::string& defaultValue) {
    return Get<std::string>(key, defaultValue);
}

void StoredSettings::SetString(const std::string& key, const std::string& value) {
    Store("SetString", key, value);
}

void StoredSettings::Save() {
    std::unique_lock<std::mutex> lock;
    auto& s = Loaded(lock);
    if (s.dirty) WriteLocked(s);
}

// Locks directly, because Loaded would read the file twice on first use. Values whose write failed
// exist only in memory and are dropped here; call Save first to try them again.
void StoredSettings::Reload() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    LoadLocked(s);
}

// On first use this reads the file too, since the folder is not known before loading.
std::string StoredSettings::FilePath() {
    std::unique_lock<std::mutex> lock;
    auto& s = Loaded(lock);
    return PathIn(s.folder);
}

} // namespace engine
