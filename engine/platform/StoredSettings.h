#pragma once

#include <optional>
#include <string>

namespace engine {

// The engine's stored settings: a few named ints, floats and strings that outlive the process.
//
// Values live in memory and in "settings.json" in the persistent data folder. The file is read
// on first use (or by Reload) and rewritten atomically (temporary file in the same folder,
// fsync, rename, fsync of the folder) by every Set and Delete before it returns, so a value whose
// Set has returned survives a kill. Save() is kept for callers that expect it; it only rewrites
// the file when an earlier write failed.
//
// Each key holds one type. A getter whose type does not match the stored value returns its
// default, as it does for a missing key. A Set of another type replaces the value and its type.
//
// The file is bound to the folder it was read from: changing the persistent data path has no
// effect until Reload(). A file that cannot be parsed logs one error, is kept aside as
// "settings.json.bad" (replacing an older one) for a look later, and the settings start empty.
// Callers whose state must survive that keep a trace of it elsewhere too.
//
// Failures (a folder that cannot be written, a value that JSON cannot hold) are logged and never
// thrown. All members may be called from any thread; one lock guards the state and the file.
class StoredSettings {
public:
    static bool HasKey(const std::string& key);
    static void DeleteKey(const std::string& key);
    static void DeleteAll();

    static int GetInt(const std::string& key, int defaultValue = 0);
    // The int stored under `key`; nullopt when there is none (or the key holds another type).
    static std::optional<int> FindInt(const std::string& key);
    static void SetInt(const std::string& key, int value);
    // Non-finite floats are refused with an error line: the file format (JSON) cannot hold them.
    static float GetFloat(const std::string& key, float defaultValue = 0.0f);
    static void SetFloat(const std::string& key, float value);
    // Keys and strings must be valid UTF-8 (the file is JSON); others are refused with an error line.
    static std::string GetString(const std::string& key, const std::string& defaultValue = "");
    static void SetString(const std::string& key, const std::string& value);

    static void Save();

    // Forgets the values in memory and reads "settings.json" from the current persistent data
    // folder. Tests call it after pointing the app at a new folder; the host after it sets paths.
    static void Reload();

    // The file the settings are bound to (the folder is the one read at first use or Reload).
    static std::string FilePath();
};

} // namespace engine
