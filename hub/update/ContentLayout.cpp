#include "hub/update/ContentLayout.h"

#include <charconv>

namespace hub {
namespace {

// A fixed set, independent of the locale; bytes of non-ASCII UTF-8 characters never count as white
// space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The fields are views into `text`, which must outlive them. Empty fields are kept, so "a||b"
// gives "a", "" and "b", and empty text gives one empty field. The result therefore always has a
// first and a last element, which callers use without checking.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

engine::Error Malformed(std::string error) { return engine::Fail(std::move(error), engine::ErrorKind::Invalid); }

} // namespace

ContentPlatform ContentLayout::PlatformFor(engine::RuntimePlatform platform) {
    return platform == engine::RuntimePlatform::IPhonePlayer ? ContentPlatform::Ios : ContentPlatform::Android;
}

BuildKind ContentLayout::KindFor(bool debugMode) { return debugMode ? BuildKind::Test : BuildKind::Production; }

std::string ContentLayout::PlatformName(ContentPlatform platform) {
    return platform == ContentPlatform::Ios ? "ios" : "android";
}

std::string ContentLayout::KindName(BuildKind kind) { return kind == BuildKind::Test ? "test" : "production"; }

std::string ContentLayout::VersionFolder(ContentPlatform platform, BuildKind kind, int version) {
    return PlatformName(platform) + "/" + KindName(kind) + "/" + std::to_string(version) + "/";
}

std::string ContentLayout::FileListName(const std::string& app) { return app + ".txt"; }

std::string ContentLayout::PackageName(const std::string& app) { return app + ".zip"; }

std::string ContentLayout::DescriptionName(const std::string& packageName) { return packageName + ".txt"; }

std::vector<PackagePart> ContentLayout::Packages(const std::string& app) {
    // The main app needs its own row because its first package has no app prefix: the general rule
    // below would give "mainappbytes.zip".
    if (app == MainApp) return {{"bytes.zip", "bytes"}, {"mainapp.zip", "mainapp"}, {"mainappraw.zip", "mainappraw"}};
    return {{app + "bytes.zip", app + "bytes"}, {app + ".zip", app}, {app + "raw.zip", app + "raw"}};
}

bool ContentLayout::IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (char c : path) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would compare below
        // 0x20; the cast keeps non-ASCII names acceptable.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') return false;
    }
    // Whole segments are compared, so "a..b" passes while "a/../b" fails. A trailing "/" leaves an
    // empty last segment, which refuses "a/".
    for (std::string_view segment : SplitAt(path, '/')) {
        if (segment.empty() || segment == "." || segment == "..") return false;
    }
    return true;
}

bool ContentLayout::IsListablePath(std::string_view path) {
    // The safety test has to come first: it refuses an empty path, on which front() and back() are
    // undefined.
    return IsSafeRelativePath(path) && path.find('|') == std::string_view::npos && !IsSpace(path.front()) &&
           !IsSpace(path.back());
}

bool ContentLayout::IsMd5Hex(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        // Upper-case digits are refused, so a digest has one spelling and two digests can be
        // compared as plain strings.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

FileListLine ContentLayout::ParseFileListLine(std::string_view line) {
    if (line.size() < 3) return std::optional<FileListEntry>();
    auto fields = SplitAt(line, '|');
    if (fields.size() < 2) return Malformed("no \"|\" between path and digest");
    std::string_view path = Trim(fields[0]);
    std::string_view md5 = Trim(fields[1]);
    if (path.empty()) return Malformed("empty path");
    if (!IsSafeRelativePath(path)) return Malformed("path \"" + std::string(path) + "\" leaves the data folder");
    if (!IsMd5Hex(md5)) return Malformed("digest \"" + std::string(md5) + "\" is not 32 lower-case hex digits");
    return std::optional<FileListEntry>(FileListEntry{std::string(path), std::string(md5)});
}

engine::Result<std::vector<FileListEntry>> ContentLayout::ParseFileList(std::string_view text) {
    std::vector<FileListEntry> entries;
    size_t number = 0;
    for (std::string_view raw : SplitAt(text, '\n')) {
        // Blank lines are counted as well, so the number in a message matches the line in the
        // text.
        ++number;
        FileListLine line = ParseFileListLine(raw);
        if (!line) return Malformed("line " + std::to_string(number) + ": " + line.message());
        // Repeated paths are not looked for here; a path listed twice gives two entries.
        if (*line) entries.push_back(std::move(**line));
    }
    return entries;
}

// Nothing is checked here; an entry reads back unchanged only if its path satisfies IsListablePath
// and its digest IsMd5Hex.
std::string ContentLayout::FormatFileListLine(const FileListEntry& entry) { return entry.path + "|" + entry.md5; }

std::string ContentLayout::FormatFileList(const std::vector<FileListEntry>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        text += FormatFileListLine(entry);
        text += '\n';
    }
    return text;
}

std::optional<PackageDescription> ContentLayout::ParsePackageDescription(std::string_view text) {
    auto fields = SplitAt(text, '|');
    // Stricter than a list line, where further fields are ignored: a third field refuses the
    // description.
    if (fields.size() != 2) return std::nullopt;
    std::string_view md5 = Trim(fields[0]);
    std::string_view size = Trim(fields[1]);
    if (!IsMd5Hex(md5) || size.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
    // from_chars stops at the first character that is not part of the number, so comparing `end`
    // refuses "12x". It reports overflow through `error` and accepts a minus sign, hence the range
    // test. A size of 0 is valid.
    if (error != std::errc() || end != size.data() + size.size() || value < 0 || value > MaxPackageSize)
        return std::nullopt;
    return PackageDescription{std::string(md5), value};
}

// The digest comes first, the reverse of a file list line, where it follows the path.
std::string ContentLayout::FormatPackageDescription(const PackageDescription& description) {
    return description.md5 + "|" + std::to_string(description.size);
}

} // namespace hub
