/*
 * Holds the accepted versions in two maps and mirrors them to one JSON record. Load builds the
 * store, taking the record whole or not at all. From then on the getters answer from memory, and a
 * raise compares with the known version, changes the map and has Save rewrite the file. Content
 * versions compare as plain integers, module versions through CompareVersions.
 */
#include "hub/trust/TrustStore.h"

#include "engine/base/Log.h"
#include "hub/base/UpdateFiles.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace hub {

namespace {

// A record holds a few entries per app; one far larger is not a record this hub wrote.
constexpr uintmax_t kMaxRecordBytes = 1u << 20;

// Whether `json` is a whole record, every entry of its type: a record partly of the wrong shape
// is not believed in part (that would forget some versions without a word).
bool ReadRecord(const nlohmann::json& json, std::map<std::string, int64_t>& content,
                std::map<std::string, std::string>& modules) {
    // The maps are filled along the way, so after false they may hold part of the record and the
    // caller has to clear them, as Load does. Text that did not parse arrives as a discarded
    // value, which is not an object and fails here.
    if (!json.is_object()) return false;
    auto format = json.find("format");
    if (format == json.end() || !format->is_string() || *format != "hubkit-trust") return false;
    // A missing section is accepted and leaves its map empty; only a section of the wrong shape
    // spoils the record.
    if (auto it = json.find("content"); it != json.end()) {
        if (!it->is_object()) return false;
        for (const auto& [role, value] : it->items()) {
            // Only versions of 1 or more are ever recorded; an unsigned value past int64 would
            // read as a negative one.
            const bool inRange = value.is_number_unsigned()
                                     ? value.get<uint64_t>() >= 1 && value.get<uint64_t>() <= INT64_MAX
                                     : value.is_number_integer() && value.get<int64_t>() >= 1;
            if (!inRange) return false;
            content[role] = value.get<int64_t>();
        }
    }
    if (auto it = json.find("modules"); it != json.end()) {
        if (!it->is_object()) return false;
        for (const auto& [module, value] : it->items()) {
            if (!value.is_string() || value.get_ref<const std::string&>().empty()) return false;
            modules[module] = value.get<std::string>();
        }
    }
    return true;
}

} // namespace

TrustStore TrustStore::Load(const std::string& dataPath) {
    TrustStore store;
    store.path_ = dataPath + "/" + kFileName;
    std::error_code error;
    // Asking for the size first keeps an oversized file from being read into memory at all.
    const uintmax_t size = std::filesystem::file_size(store.path_, error);
    bool fine = false;
    if (!error && size <= kMaxRecordBytes) {
        auto text = UpdateFiles::ReadText(store.path_);
        if (!text) return store;
        fine = ReadRecord(nlohmann::json::parse(*text, nullptr, false), store.content_, store.modules_);
    } else if (error) {
        return store;  // none yet (or not a file to read): nothing to set aside
    }
    if (!fine) {
        store.content_.clear();
        store.modules_.clear();
        engine::Log::Error("trust: " + store.path_ + " does not read; it is kept as " + kFileName +
                           ".bad and the versions accepted so far are forgotten");
        // Moved away because the next Save writes to the same path and would replace it. The
        // result is not looked at: the store starts empty either way.
        std::rename(store.path_.c_str(), (store.path_ + ".bad").c_str());
    }
    return store;
}

int64_t TrustStore::ContentVersion(const std::string& role) const {
    auto it = content_.find(role);
    return it == content_.end() ? 0 : it->second;
}

std::string TrustStore::ModuleVersion(const std::string& module) const {
    auto it = modules_.find(module);
    return it == modules_.end() ? std::string() : it->second;
}

engine::Status TrustStore::RaiseContentVersion(const std::string& role, int64_t version) {
    // With nothing recorded the known version is 0, so 0 and negative versions stop here. Written
    // out, they would make ReadRecord reject the whole record.
    if (version <= ContentVersion(role)) return {};
    content_[role] = version;
    return Save();
}

engine::Status TrustStore::RaiseModuleVersion(const std::string& module, const std::string& version) {
    const std::string known = ModuleVersion(module);
    // An unknown module needs its own test: against an empty string "0.0" compares as equal and
    // would not be recorded.
    if (!known.empty() && CompareVersions(version, known) <= 0) return {};
    modules_[module] = version;
    return Save();
}

engine::Status TrustStore::Save() const {
    nlohmann::json json = {{"format", "hubkit-trust"}, {"content", content_}, {"modules", modules_}};
    return UpdateFiles::WriteTextAtomically(path_, json.dump(1) + "\n");
}

int TrustStore::CompareVersions(const std::string& a, const std::string& b) {
    // Cuts the piece from `at` up to the next dot and moves `at` past that dot, or to the end. A
    // final dot adds no piece, so "1." equals "1".
    auto part = [](const std::string& text, size_t& at) {
        const size_t dot = text.find('.', at);
        std::string piece = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        at = dot == std::string::npos ? text.size() : dot + 1;
        return piece;
    };
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        std::string x = i < a.size() ? part(a, i) : "0";
        std::string y = j < b.size() ? part(b, j) : "0";
        const bool numbers = !x.empty() && !y.empty() && x.find_first_not_of("0123456789") == std::string::npos &&
                             y.find_first_not_of("0123456789") == std::string::npos;
        if (numbers) {
            // Leading zeros go but one digit stays: "007" becomes "7", "000" becomes "0". The
            // longer number is then the larger, and equal lengths compare correctly as text, so no
            // part can overflow. For "1.10" and "1.9" the second parts have 2 digits against 1,
            // which gives 1.
            x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace hub
