#include "services/codeloader/SymbolManifest.h"

#include <cctype>
#include <dlfcn.h>

#include <optional>
#include <string>

namespace services {
namespace {

constexpr std::string_view kHeader = "hubkit-symbol-manifest ";
constexpr std::string_view kFormat = "1";

struct SymbolLine {
    std::string name;
    std::optional<std::string> version;
    std::string text;  // "name@version" as the manifest wrote it
    std::string library;
};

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

// A symbol version node, as the linkers write them: "GLIBC_2.14", "GCC_3.0", "CXXABI_1.3.9".
bool VersionChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// What compilers put in symbol names: C names, mangled C++ names, the "." of local clones such as
// "f.cold", and "$".
bool NameChar(char c) { return VersionChar(c) || c == '$'; }

bool AllOf(std::string_view text, bool (*allowed)(char)) {
    for (char c : text)
        if (!allowed(c)) return false;
    return true;
}

// A library's file name: "libc.so.6", "libstdc++.so.6", "ld-linux-x86-64.so.2"; never a path.
bool LibraryChar(char c) { return VersionChar(c) || c == '+' || c == '-'; }

// Parses one symbol line; false when it is not one. Checked whole before anything is looked up:
// the dynamic linker's lookups trust their arguments (an empty version crashes inside dlvsym).
bool ParseSymbolLine(std::string_view line, SymbolLine& out) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view symbol = line.substr(0, space);
    const std::string_view library = line.substr(space + 1);
    const size_t at = symbol.find('@');
    const std::string_view name = symbol.substr(0, at);
    const std::string_view version = at == std::string_view::npos ? std::string_view() : symbol.substr(at + 1);
    if (name.empty() || name.size() > kManifestMaxNameBytes || !AllOf(name, NameChar)) return false;
    if (at != std::string_view::npos &&
        (version.empty() || version.size() > kManifestMaxVersionBytes || !AllOf(version, VersionChar) ||
         !std::isalpha(static_cast<unsigned char>(version.front()))))
        return false;
    if (library.empty() || library.size() > kManifestMaxLibraryBytes || !AllOf(library, LibraryChar)) return false;
    out.name = std::string(name);
    out.version = at == std::string_view::npos ? std::optional<std::string>() : std::string(version);
    out.text = std::string(symbol);
    out.library = std::string(library);
    return true;
}

bool Defined(const SymbolLine& symbol) {
    if (!symbol.version) return dlsym(RTLD_DEFAULT, symbol.name.c_str()) != nullptr;
    return dlvsym(RTLD_DEFAULT, symbol.name.c_str(), symbol.version->c_str()) != nullptr;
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
    // A later format is a number too; anything else after the header's space is no manifest.
    const std::string_view format = line.substr(kHeader.size());
    if (format.empty() || format.size() > 9 || !AllOf(format, [](char c) { return c >= '0' && c <= '9'; })) {
        check.result = MetadataResult::NotAManifest;
        return check;
    }
    if (format != kFormat) {
        check.result = MetadataResult::UnknownFormatVersion;
        return check;
    }
    if (!NextLine(text, at, line) || !line.starts_with("image ") || line.size() == 6 ||
        line.size() - 6 > kManifestMaxLibraryBytes || !AllOf(line.substr(6), LibraryChar)) {
        check.result = MetadataResult::NotAManifest;
        return check;
    }
    if (line.substr(6) != image) {
        check.result = MetadataResult::OtherImage;
        return check;
    }
    // Every line is read and checked before the first lookup, so a malformed one anywhere makes
    // the whole file "not a manifest" without the process being asked anything.
    std::vector<SymbolLine> symbols;
    while (NextLine(text, at, line)) {
        if (symbols.size() == kManifestMaxSymbols || !ParseSymbolLine(line, symbols.emplace_back())) {
            check.result = MetadataResult::NotAManifest;
            return check;
        }
    }
    if (at != text.size()) {
        check.result = MetadataResult::NotAManifest;  // a last line without its line feed
        return check;
    }
    std::vector<std::string> missing;
    for (const auto& symbol : symbols)
        if (!Defined(symbol)) missing.push_back(symbol.text + " (" + symbol.library + ")");
    if (!missing.empty()) {
        check.result = MetadataResult::MissingSymbols;
        check.missing = std::move(missing);
    }
    return check;
}

} // namespace services
