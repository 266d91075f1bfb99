/*
 * Checks a manifest of symbols against what the running process can resolve through the dynamic
 * linker. The two header lines are settled first, each with its own result, and then each symbol
 * line is looked up. A malformed line ends the check at once, while missing symbols are gathered
 * so that the log can name them together. A manifest with a valid header and no symbol lines
 * passes.
 */
#include "services/codeloader/SymbolManifest.h"

#include <dlfcn.h>

#include <string>

namespace services {
namespace {

constexpr std::string_view kHeader = "hubkit-symbol-manifest ";
constexpr std::string_view kFormat = "1";

// The next line of `text` from `at`, without its line feed; false at the end or when the last
// line lacks one.
bool NextLine(std::string_view text, size_t& at, std::string_view& line) {
    // On false, `at` stays where it was, which lets the caller tell the end of the text from a
    // last line without its line feed.
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
}

bool Defined(const std::string& symbol) {
    size_t at = symbol.find('@');
    if (at == std::string::npos) return dlsym(RTLD_DEFAULT, symbol.c_str()) != nullptr;
    std::string name = symbol.substr(0, at);
    std::string version = symbol.substr(at + 1);
    return dlvsym(RTLD_DEFAULT, name.c_str(), version.c_str()) != nullptr;
}

} // namespace

const char* MetadataModeName(MetadataMode mode) {
    switch (mode) {
        case MetadataMode::Superset: return "Superset";
    }
    return "Unknown";
}

const char* MetadataResultName(MetadataResult result) {
    switch (result) {
        case MetadataResult::Ok: return "Ok";
        case MetadataResult::NotAManifest: return "NotAManifest";
        case MetadataResult::UnknownFormatVersion: return "UnknownFormatVersion";
        case MetadataResult::OtherImage: return "OtherImage";
        case MetadataResult::MissingSymbols: return "MissingSymbols";
    }
    return "Unknown";
}

MetadataCheck CheckSymbolManifest(const std::string& image, std::string_view text, MetadataMode mode) {
    (void)mode;  // superset is the only mode: found anywhere in the process is enough
    MetadataCheck check;
    size_t at = 0;
    std::string_view line;
    if (!NextLine(text, at, line) || !line.starts_with(kHeader)) {
        check.result = MetadataResult::NotAManifest;
        return check;
    }
    // The rest of the line must be exactly "1"; "10" or "1" with a trailing space counts as
    // another format.
    if (line.substr(kHeader.size()) != kFormat) {
        check.result = MetadataResult::UnknownFormatVersion;
        return check;
    }
    if (!NextLine(text, at, line) || !line.starts_with("image ")) {
        check.result = MetadataResult::NotAManifest;
        return check;
    }
    if (line.substr(6) != image) {
        check.result = MetadataResult::OtherImage;
        return check;
    }
    std::vector<std::string> missing;
    while (NextLine(text, at, line)) {
        size_t space = line.find(' ');
        // Exactly one space with text on both sides: "memcpy libc.so.6" passes, while "
        // libc.so.6", "memcpy", "memcpy " and "a b c" do not.
        if (space == 0 || space == std::string_view::npos || space + 1 == line.size() ||
            line.find(' ', space + 1) != std::string_view::npos) {
            check.result = MetadataResult::NotAManifest;
            return check;
        }
        std::string symbol(line.substr(0, space));
        if (!Defined(symbol)) missing.push_back(symbol + " (" + std::string(line.substr(space + 1)) + ")");
    }
    // Comes before the missing symbols are reported, so a cut-off manifest is called malformed
    // rather than judged by the lines that survived.
    if (at != text.size()) {
        check.result = MetadataResult::NotAManifest;  // a last line without its line feed
        return check;
    }
    if (!missing.empty()) {
        check.result = MetadataResult::MissingSymbols;
        check.missing = std::move(missing);
    }
    return check;
}

} // namespace services
