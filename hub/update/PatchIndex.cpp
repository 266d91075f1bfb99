/*
 * Writes the patch index as JSON, reads it back under strict checks, and builds the names of the
 * index and its patches. Parse goes from the outside in: text length, JSON object, format and
 * version, app name, then each file entry and its patches. The first thing that does not fit fails
 * the whole call, so a caller gets a complete index or an error, not a partial one. The small
 * readers turn a missing or mistyped member into an empty string or -1, which the checks after
 * them refuse.
 */
#include "hub/update/PatchIndex.h"

#include "hub/trust/Envelope.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/AppName.h"

#include <nlohmann/json.hpp>

namespace hub {
namespace {

using engine::ErrorKind;
using engine::Fail;

bool IsSha256Hex(const std::string& text) {
    // Upper-case digits are refused too, so a digest has a single spelling.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A size of 0 or more that fits in 63 bits; -1 for anything else.
int64_t SizeOf(const nlohmann::json& object) {
    auto it = object.find("size");
    if (it == object.end()) return -1;
    // Tested before the signed case, since the library's is_number_integer is also true for
    // unsigned numbers. A value of 2^63 would turn negative in an int64_t, so it gives -1.
    if (it->is_number_unsigned()) return it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX) ? it->get<int64_t>() : -1;
    // Any negative number ends as -1: for -7, the larger of -7 and -1 is -1. A fraction such as
    // 5.0 is no integer and falls through to the same answer.
    if (it->is_number_integer()) return std::max<int64_t>(it->get<int64_t>(), -1);
    return -1;
}

std::string StringOf(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string PatchIndex::FileName(const std::string& app) { return app + ".patches.json"; }

std::string PatchIndex::PatchName(const std::string& app, const std::string& fromMd5, const std::string& toMd5) {
    return "patches/" + app + "/" + fromMd5 + "-" + toMd5 + ".zst";
}

std::string PatchIndex::Json() const {
    nlohmann::json files_ = nlohmann::json::object();
    for (const auto& [path, target] : files) {
        // Made an object explicitly: a default json value is null, and a target without patches
        // would then be written with a "from" that Parse refuses.
        nlohmann::json from = nlohmann::json::object();
        for (const auto& [md5, patch] : target.from) from[md5] = {{"sha256", patch.sha256}, {"size", patch.size}};
        files_[path] = {{"md5", target.md5}, {"size", target.size}, {"from", std::move(from)}};
    }
    nlohmann::json json = {{"format", kFormat}, {"formatVersion", 1}, {"app", app}, {"files", std::move(files_)}};
    return json.dump(1) + "\n";
}

engine::Result<PatchIndex> PatchIndex::Parse(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parse; one of exactly kMaxBytes
    // passes.
    if (static_cast<int64_t>(text.size()) > kMaxBytes)
        return Fail("the patch index is larger than " + std::to_string(kMaxBytes) + " bytes", ErrorKind::Invalid);
    // The same reader as signed metadata: bounded in depth, so a text of brackets costs nothing.
    auto parsed = Envelope::ParseJson(text);
    if (!parsed || !parsed->is_object()) return Fail("the patch index is not a JSON object", ErrorKind::Invalid);
    const nlohmann::json& json = *parsed;
    auto version = json.find("formatVersion");
    // The type is tested before the value is fetched, so a version written as the string "1" is
    // refused here instead of making get throw.
    if (StringOf(json, "format") != kFormat || version == json.end() || !version->is_number_integer() ||
        version->get<int64_t>() != 1)
        return Fail("the patch index is not format \"hubkit-patches\" version 1", ErrorKind::Invalid);
    PatchIndex out;
    out.app = StringOf(json, "app");
    if (!IsValidAppName(out.app)) return Fail("the patch index's \"app\" is not an app name", ErrorKind::Invalid);
    auto files = json.find("files");
    if (files == json.end() || !files->is_object()) return Fail("the patch index has no \"files\" object", ErrorKind::Invalid);
    for (const auto& [path, value] : files->items()) {
        // The path comes from the text being read, so the message quotes at most its first 80
        // bytes.
        const std::string shown = "the patch index's entry \"" + path.substr(0, 80) + "\"";
        if (!ContentLayout::IsListablePath(path) || !value.is_object()) return Fail(shown + " does not read", ErrorKind::Invalid);
        Target target;
        target.md5 = StringOf(value, "md5");
        target.size = SizeOf(value);
        if (!ContentLayout::IsMd5Hex(target.md5) || target.size < 0)
            return Fail(shown + " has no \"md5\" and \"size\"", ErrorKind::Invalid);
        auto from = value.find("from");
        if (from == value.end() || !from->is_object()) return Fail(shown + " has no \"from\" object", ErrorKind::Invalid);
        // An empty "from" is valid: the loop does not run and the target is kept with its digest
        // and size alone.
        for (const auto& [md5, patch] : from->items()) {
            Patch item;
            // A patch that is not an object gets an empty digest and a size of -1, so the check
            // below refuses it along with other bad entries.
            item.sha256 = patch.is_object() ? StringOf(patch, "sha256") : std::string();
            item.size = patch.is_object() ? SizeOf(patch) : -1;
            if (!ContentLayout::IsMd5Hex(md5) || md5 == target.md5 || !IsSha256Hex(item.sha256) || item.size < 0)
                return Fail(shown + " names a patch that does not read", ErrorKind::Invalid);
            target.from.emplace(md5, std::move(item));
        }
        out.files.emplace(path, std::move(target));
    }
    return out;
}

} // namespace hub
