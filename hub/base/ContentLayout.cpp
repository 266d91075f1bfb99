/*
 * Builds the names of content folders, packages and lists, and converts file lists and package
 * descriptions between text and records. A list is split into lines, and ParseFileListLine turns
 * each into a normalised path and a checked digest. The readers differ in how they treat a bad
 * line: ParseFileList gives up, ReadFileList notes it and goes on, and ListedPaths passes over it
 * silently. ReadFileList also asks a ListRule, prepared by ForApp from the names at the top of the
 * data folder, whether the app may write each path.
 */
#include "hub/base/ContentLayout.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace hub {
namespace {

// A fixed set of characters, so the result does not depend on the locale and bytes above 127 are
// never spaces.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text without copying it; text of nothing but spaces gives an
// empty view.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// There is always at least one field, and callers rely on that when they take [0] or back()
// unchecked. "a|b|" gives "a", "b" and "". The views point into the text and must not outlive it.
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

// Marks an error as Invalid, meaning bad input. ReadFileList treats Refused differently, so the
// kind matters as much as the message.
engine::Error Malformed(std::string error) { return engine::Fail(std::move(error), engine::ErrorKind::Invalid); }

} // namespace

ContentPlatform ContentLayout::PlatformFor(engine::RuntimePlatform platform) {
    // Every platform other than IPhonePlayer gets the Android content.
    return platform == engine::RuntimePlatform::IPhonePlayer ? ContentPlatform::Ios : ContentPlatform::Android;
}

BuildKind ContentLayout::KindFor(bool debugMode) { return debugMode ? BuildKind::Test : BuildKind::Production; }

std::string ContentLayout::PlatformName(ContentPlatform platform) {
    return platform == ContentPlatform::Ios ? "ios" : "android";
}

std::string ContentLayout::KindName(BuildKind kind) { return kind == BuildKind::Test ? "test" : "production"; }

// Version 12 of an iOS test build gives "ios/test/12/"; the final slash lets a file name be
// appended directly.
std::string ContentLayout::VersionFolder(ContentPlatform platform, BuildKind kind, int version) {
    return PlatformName(platform) + "/" + KindName(kind) + "/" + std::to_string(version) + "/";
}

// The app name must stay in front of a fixed ending: ListRule::ForApp calls this with an empty
// name to learn that ending.
std::string ContentLayout::FileListName(const std::string& app) { return app + ".txt"; }

std::string ContentLayout::PackageName(const std::string& app) { return app + ".zip"; }

std::string ContentLayout::DescriptionName(const std::string& packageName) { return packageName + ".txt"; }

// Pairs each package file with the folder that belongs to it. The main app has its own row because
// its first package carries no app prefix. For "shop" the folders are shopbytes, shop and shopraw.
std::vector<PackagePart> ContentLayout::Packages(const std::string& app) {
    if (app == MainApp) return {{"bytes.zip", "bytes"}, {"mainapp.zip", "mainapp"}, {"mainappraw.zip", "mainappraw"}};
    return {{app + "bytes.zip", app + "bytes"}, {app + ".zip", app}, {app + "raw.zip", app + "raw"}};
}

// Derived from Packages, so the folders an app may write follow any change to its packages.
std::vector<std::string> ContentLayout::AppFolders(const std::string& app) {
    std::vector<std::string> folders;
    for (const PackagePart& part : Packages(app)) folders.push_back(part.folder);
    return folders;
}

const std::vector<std::string>& ContentLayout::HubFolders() {
    static const std::vector<std::string> folders = {"analytics", "remoteconfig", "sdk"};
    return folders;
}

// Compares the whole first segment, so "shopping/a.txt" does not lie in "shop". A path without a
// slash matches only when the caller says it is a folder.
bool ContentLayout::InFolders(std::string_view path, const std::vector<std::string>& folders, bool isFolder) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos && !isFolder) return false;
    const std::string_view top = path.substr(0, slash);
    return std::find(folders.begin(), folders.end(), top) != folders.end();
}

// Sorts the top-level names into the app's own folders and those that belong to someone else.
// Names in neither set are judged separately by Check.
ListRule ListRule::ForApp(const std::string& app, const std::vector<std::string>& topLevelNames) {
    ListRule rule;
    rule.anywhere_ = false;
    rule.app_ = app;
    rule.own_ = ContentLayout::AppFolders(app);
    const auto own = [&](const std::string& name) {
        return std::find(rule.own_.begin(), rule.own_.end(), name) != rule.own_.end();
    };
    const auto take = [&](const std::vector<std::string>& names) {
        // The app's own folders are never marked as taken, even when they already exist, so an
        // installed app can still be updated.
        for (const auto& name : names)
            if (!own(name)) rule.taken_.insert(name);
    };
    take(ContentLayout::HubFolders());
    take(ContentLayout::AppFolders(ContentLayout::MainApp));
    take(topLevelNames);
    // An app's list at the top of the data folder says the app is there, folders and all, even
    // while one of its folders is missing.
    const std::string listEnd = ContentLayout::FileListName("");
    // "shop.txt" at the top reserves shopbytes, shop and shopraw. The strict size test passes over
    // a file named just like the ending, which would give an empty app name.
    for (const auto& name : topLevelNames)
        if (name.size() > listEnd.size() && name.compare(name.size() - listEnd.size(), listEnd.size(), listEnd) == 0)
            take(ContentLayout::AppFolders(name.substr(0, name.size() - listEnd.size())));
    return rule;
}

// The two kinds of failure steer ReadFileList: Refused, for a top-level file or another owner's
// folder, ends the reading, while Invalid, for a folder nobody owns, costs just that line.
engine::Status ListRule::Check(const std::string& path) const {
    if (anywhere_ || ContentLayout::InFolders(path, own_)) return {};
    const size_t slash = path.find('/');
    if (slash == std::string::npos)
        return engine::Fail("\"" + path +
                                "\" is a file at the top of the data folder, where the hub keeps its own files and "
                                "the apps' lists; " + app_ + "'s list may name files in its folders only",
                            engine::ErrorKind::Refused);
    const std::string top = path.substr(0, slash);
    if (taken_.count(top))
        return engine::Fail("\"" + path + "\" lies in " + top + "/, which is not " + app_ + "'s to write",
                            engine::ErrorKind::Refused);
    std::string folders;
    for (const auto& folder : own_) folders += (folders.empty() ? "" : ", ") + folder + "/";
    return engine::Fail("path \"" + path + "\" lies outside " + app_ + "'s folders (" + folders + ")",
                        engine::ErrorKind::Invalid);
}

// Judges a path as it stands and repairs nothing: "a//b" and "a/./b" fail here, although
// NormaliseListedPath turns both into "a/b".
bool ContentLayout::IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (char c : path) {
        // Where char is signed, bytes of non-ASCII UTF-8 text are negative and would count as
        // control characters without this cast.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') return false;
    }
    for (std::string_view segment : SplitAt(path, '/')) {
        if (segment.empty() || segment == "." || segment == "..") return false;
    }
    return true;
}

// A "|" would end the path field early, and spaces at either end would be trimmed on reading, so
// such a path would not come back the same. The empty path is refused by the first test, before
// front() and back() are reached.
bool ContentLayout::IsListablePath(std::string_view path) {
    return IsSafeRelativePath(path) && path.find('|') == std::string_view::npos && !IsSpace(path.front()) &&
           !IsSpace(path.back());
}

// Upper-case digits are refused, which gives each digest one spelling and lets ReadFileList
// compare digests as plain strings.
bool ContentLayout::IsMd5Hex(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Drops empty and "." segments, so " ./shop//a.txt" becomes "shop/a.txt". A ".." is refused and
// not resolved, even where it would stay inside, as in "a/../b".
engine::Result<std::string> ContentLayout::NormaliseListedPath(std::string_view path) {
    path = Trim(path);
    if (path.empty()) return Malformed("empty path");
    const std::string quoted = "path \"" + std::string(path) + "\"";
    if (path.front() == '/') return Malformed(quoted + " leaves the data folder");
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return Malformed(quoted + " holds a control character");
        if (c == '\\') return Malformed(quoted + " holds a backslash");
    }
    std::vector<std::string_view> segments = SplitAt(path, '/');
    // Must come before the loop below, which would drop the last segment and turn the folder
    // "shop/" into a file "shop". It also ensures that a successful result is not empty.
    if (segments.back().empty() || segments.back() == ".") return Malformed(quoted + " names a folder, not a file");
    // A name the file system cannot hold, with the "_" of a downloaded copy and the suffix of a
    // temporary name added, would fail the write of the whole update: it costs its own line.
    if (path.size() > kMaxListedPathBytes)
        return Malformed("path \"" + std::string(path.substr(0, 60)) + "...\" is longer than " +
                         std::to_string(kMaxListedPathBytes) + " bytes");
    // The limits count bytes of the trimmed path as written, before "." and empty segments are
    // dropped.
    for (std::string_view segment : segments)
        if (segment.size() > kMaxListedNameBytes)
            return Malformed("path \"" + std::string(path.substr(0, 60)) + "...\" has a name longer than " +
                             std::to_string(kMaxListedNameBytes) + " bytes");
    std::string normal;
    for (std::string_view segment : segments) {
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") return Malformed(quoted + " leaves the data folder");
        // The slash goes only between segments that are kept, so the result never starts with one.
        if (!normal.empty()) normal += '/';
        normal += segment;
    }
    return normal;
}

// Has three outcomes: an empty optional for a line to skip, an error for a malformed line, or an
// entry. A line under three bytes counts as blank whatever it holds, and fields after the second
// are ignored.
FileListLine ContentLayout::ParseFileListLine(std::string_view line) {
    if (line.size() < 3 || Trim(line).empty()) return std::optional<FileListEntry>();
    auto fields = SplitAt(line, '|');
    if (fields.size() < 2) return Malformed("no \"|\" between path and digest");
    HUBKIT_TRY_ASSIGN(auto path, NormaliseListedPath(fields[0]));
    // Trimming also removes the "\r" of a CRLF line, which would otherwise make the digest 33
    // characters long.
    std::string_view md5 = Trim(fields[1]);
    if (!IsMd5Hex(md5)) return Malformed("digest \"" + std::string(md5) + "\" is not 32 lower-case hex digits");
    return std::optional<FileListEntry>(FileListEntry{std::move(path), std::string(md5)});
}

engine::Result<std::vector<FileListEntry>> ContentLayout::ParseFileList(std::string_view text) {
    std::vector<FileListEntry> entries;
    size_t number = 0;
    for (std::string_view raw : SplitAt(text, '\n')) {
        // Blank lines are counted too, so the number in a message matches the line in a text
        // editor.
        ++number;
        FileListLine line = ParseFileListLine(raw);
        if (!line) return Malformed("line " + std::to_string(number) + ": " + line.message());
        // The result wraps an optional: *line is empty for a blank line, and **line is the entry.
        if (*line) entries.push_back(std::move(**line));
    }
    return entries;
}

// Succeeds even when some lines are bad and returns their messages in refused. It fails as a whole
// on a Refused path, on two digests for one path, or when no line reads as an entry.
engine::Result<FileListReading> ContentLayout::ReadFileList(std::string_view text, const ListRule& rule) {
    FileListReading reading;
    // Lines that read as an entry, whether or not the rule took them.
    bool anyEntry = false;
    // path -> where it sits in `entries`, and the line that named it first.
    std::unordered_map<std::string, std::pair<size_t, size_t>> seen;
    size_t number = 0;
    for (std::string_view raw : SplitAt(text, '\n')) {
        ++number;
        FileListLine line = ParseFileListLine(raw);
        if (!line) {
            reading.refused.push_back("line " + std::to_string(number) + ": " + line.message());
            continue;
        }
        if (!*line) continue;
        FileListEntry& entry = **line;
        anyEntry = true;
        if (engine::Status allowed = rule.Check(entry.path); !allowed) {
            std::string where = "line " + std::to_string(number) + ": " + allowed.message();
            if (allowed.kind() == engine::ErrorKind::Refused) return engine::Fail(std::move(where), engine::ErrorKind::Refused);
            reading.refused.push_back(std::move(where));
            continue;
        }
        // The index stored is the one the entry gets if it is added now. An index stays valid when
        // the vector grows, where a pointer would not. For a known path try_emplace leaves the
        // first record alone.
        auto [at, added] = seen.try_emplace(entry.path, reading.entries.size(), number);
        if (added) {
            reading.entries.push_back(std::move(entry));
            continue;
        }
        const FileListEntry& first = reading.entries[at->second.first];
        // Repeating a path with the same digest is harmless and adds nothing. With different
        // digests there is no telling which one is right, so the whole list fails.
        if (first.md5 != entry.md5)
            return Malformed("\"" + entry.path + "\" is listed twice with different digests (lines " +
                             std::to_string(at->second.second) + " and " + std::to_string(number) + ")");
    }
    // Catches text that is something else entirely, such as an HTML page. Blank text has no
    // refused lines and gives an empty reading, and lines turned down by the rule still count as
    // entries.
    if (!anyEntry && !reading.refused.empty())
        return Malformed("not a file list: no line is a path and a digest (" + reading.refused.front() + ")");
    return reading;
}

// Needs the path alone, so a line with a bad digest or no "|" at all still counts. Repeated paths
// are returned as often as they are listed.
std::vector<std::string> ContentLayout::ListedPaths(std::string_view text) {
    std::vector<std::string> paths;
    for (std::string_view line : SplitAt(text, '\n')) {
        if (line.size() <= 2) continue;
        if (engine::Result<std::string> path = NormaliseListedPath(SplitAt(line, '|')[0])) paths.push_back(std::move(*path));
    }
    return paths;
}

// Lines that stay are copied byte for byte, including those that do not parse. The "/" required
// after the folder keeps "shopping/a.txt" when "shop" is removed.
std::string ContentLayout::FileListWithout(std::string_view text, const std::vector<std::string>& folders) {
    auto inside = [&](const std::string& path) {
        for (const auto& folder : folders)
            if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/')
                return true;
        return false;
    };
    std::string kept;
    std::vector<std::string_view> lines = SplitAt(text, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        FileListLine line = ParseFileListLine(lines[i]);
        if (line && *line && inside((*line)->path)) continue;
        kept += lines[i];
        // The newline is left off after the last piece, so a text that had no final newline does
        // not gain one when its last line is kept.
        if (i + 1 < lines.size()) kept += '\n';
    }
    return kept;
}

std::string ContentLayout::FormatFileListLine(const FileListEntry& entry) { return entry.path + "|" + entry.md5; }

// Ends each line with a newline, so a reader sees one empty piece at the end and skips it as
// blank.
std::string ContentLayout::FormatFileList(const std::vector<FileListEntry>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        text += FormatFileListLine(entry);
        text += '\n';
    }
    return text;
}

// Here the digest comes first, the reverse of a file list line, and exactly two fields are
// required.
std::optional<PackageDescription> ContentLayout::ParsePackageDescription(std::string_view text) {
    auto fields = SplitAt(text, '|');
    if (fields.size() != 2) return std::nullopt;
    std::string_view md5 = Trim(fields[0]);
    std::string_view size = Trim(fields[1]);
    if (!IsMd5Hex(md5) || size.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
    // from_chars reports a number too large for int64_t as an error, and the end check refuses
    // text such as "12kb". A size equal to MaxPackageSize still passes.
    if (error != std::errc() || end != size.data() + size.size() || value < 0 || value > MaxPackageSize)
        return std::nullopt;
    return PackageDescription{std::string(md5), value};
}

std::string ContentLayout::FormatPackageDescription(const PackageDescription& description) {
    return description.md5 + "|" + std::to_string(description.size);
}

} // namespace hub
