#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <map>
#include <string>

namespace hub {

// The highest versions this device has accepted, so that nothing older is taken again: per app
// and channel the content version of its signed statement, per code module its version. Kept in
// the data folder as "trust.json", rewritten whole through a temporary file and a rename on every
// change, so a kill leaves the old record or the new one:
//
//   {"format": "hubkit-trust", "content": {"android/test/mainapp": 3},
//    "modules": {"MainApp": "1.0.0"}}
//
// A record that does not read is set aside as "trust.json.bad" (logged) and counts as empty.
// Main thread.
class TrustStore {
public:
    static constexpr const char* kFileName = "trust.json";

    // The record of the data folder `dataPath`.
    static TrustStore Load(const std::string& dataPath);

    // 0 when none was accepted.
    int64_t ContentVersion(const std::string& role) const;
    // Empty when none was accepted.
    std::string ModuleVersion(const std::string& module) const;
    // Raises the record (never lowers it) and writes it.
    engine::Status RaiseContentVersion(const std::string& role, int64_t version);
    engine::Status RaiseModuleVersion(const std::string& module, const std::string& version);

    // Module versions compared a dot-separated part at a time, numbers as numbers ("1.10" after
    // "1.9"), other parts as text; a missing part counts as 0. Negative, 0 or positive.
    static int CompareVersions(const std::string& a, const std::string& b);

private:
    engine::Status Save() const;

    std::string path_;
    std::map<std::string, int64_t> content_;
    std::map<std::string, std::string> modules_;
};

} // namespace hub
