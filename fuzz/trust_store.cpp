// The trust record ("trust.json") as a device holds it: read from a data folder, a content and a
// module version recorded, and read back. A record that does not read is set aside, never
// believed in part, and the record written after it reads back.
#include "fuzz/FuzzSupport.h"
#include "hub/trust/TrustStore.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzz::QuietLog(), true);
    (void)quiet;
    const fs::path folder = fuzz::Scratch() / "data";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path record = folder / hub::TrustStore::kFileName;
    std::ofstream(record, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const std::string role = "android/test/mainapp";
    auto store = hub::TrustStore::Load(folder.string());
    const bool setAside = fs::exists(folder / "trust.json.bad");
    fuzz::Require(setAside != fs::exists(record), "a record is either kept or set aside");
    const int64_t before = store.ContentVersion(role);
    const std::string moduleBefore = store.ModuleVersion("MainApp");
    fuzz::Require(before >= 0, "a recorded content version is not negative");
    if (setAside) fuzz::Require(before == 0 && moduleBefore.empty(), "a record set aside counts as empty");

    const int64_t next = before < INT64_MAX ? before + 1 : before;
    fuzz::Require(bool(store.RaiseContentVersion(role, next)), "a version is recorded");
    fuzz::Require(bool(store.RaiseContentVersion(role, 0)), "a lower version is passed over");
    fuzz::Require(bool(store.RaiseModuleVersion("MainApp", "1.0.0")), "a module version is recorded");
    const std::string moduleAfter =
        moduleBefore.empty() || hub::TrustStore::CompareVersions("1.0.0", moduleBefore) > 0 ? "1.0.0" : moduleBefore;

    fs::remove(folder / "trust.json.bad");
    auto again = hub::TrustStore::Load(folder.string());
    fuzz::Require(!fs::exists(folder / "trust.json.bad"), "the record written reads back");
    fuzz::Require(again.ContentVersion(role) == next, "the content version survives a reload");
    fuzz::Require(again.ModuleVersion("MainApp") == moduleAfter, "the module version survives a reload");

    // Versions compare as an order: the input's first line against its second.
    const std::string text = fuzz::Text(data, size);
    const size_t cut = text.find('\n');
    const std::string a = text.substr(0, cut), b = cut == std::string::npos ? "" : text.substr(cut + 1, 200);
    if (a.size() <= 200) {
        fuzz::Require(hub::TrustStore::CompareVersions(a, a) == 0, "a version equals itself");
        fuzz::Require(hub::TrustStore::CompareVersions(a, b) == -hub::TrustStore::CompareVersions(b, a),
                      "versions compare the same either way round");
    }
    return 0;
}
