#pragma once

#include "engine/core/Result.h"
#include "engine/platform/Application.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

// Which platform folder of the content server a build reads from.
enum class ContentPlatform { Android, Ios };
// Which build-kind folder: debug builds read "test/", release builds "production/".
enum class BuildKind { Production, Test };

// One entry of a file list: a path relative to the persistent data folder and the file's MD5
// digest (32 lower-case hexadecimal digits).
struct FileListEntry {
    std::string path;
    std::string md5;
    bool operator==(const FileListEntry&) const = default;
};

// What one line of a file list turned out to be: an entry, nothing (a blank line), or an error
// saying why the line was refused. Lines shorter than 3 characters are blank (the empty line after
// a trailing line feed among them); a longer line is either an entry or malformed, never silently
// dropped.
using FileListLine = engine::Result<std::optional<FileListEntry>>;

// The package description: the package's MD5 digest and its length in bytes.
struct PackageDescription {
    std::string md5;
    int64_t size = 0;
    bool operator==(const PackageDescription&) const = default;
};

// A package and the top-level folder of the data folder that its entries carry.
struct PackagePart {
    std::string package;  // e.g. "mainappraw.zip"
    std::string folder;   // e.g. "mainappraw"
};

// Names and text formats shared by the content server, the app's built-in files and the
// persistent data folder. Pure functions of their arguments; any thread may call them.
class ContentLayout {
public:
    static constexpr const char* MainApp = "mainapp";
    // The largest size a package description can carry (a 32-bit count of bytes).
    static constexpr int64_t MaxPackageSize = 2147483647;

    // "ios" on iOS, "android" everywhere else.
    static ContentPlatform PlatformFor(engine::RuntimePlatform platform);
    static BuildKind KindFor(bool debugMode);
    static std::string PlatformName(ContentPlatform platform);  // "android" | "ios"
    static std::string KindName(BuildKind kind);                // "production" | "test"

    // The version folder under a server's base URL: "android/production/21/".
    static std::string VersionFolder(ContentPlatform platform, BuildKind kind, int version);

    // `<app>.txt`: the app's file list on the server, among the built-in files and, as the
    // install marker, in the data folder ("mainapp.txt" for the main app).
    static std::string FileListName(const std::string& app);
    // `<app>.zip`: the package that a sub-app install downloads.
    static std::string PackageName(const std::string& app);
    // A package's description file: the package name + ".txt" ("level4.zip.txt").
    static std::string DescriptionName(const std::string& packageName);
    // The three packages of an app, in extraction order (code, bundles, loose files):
    //   mainapp: bytes.zip -> bytes/, mainapp.zip -> mainapp/, mainappraw.zip -> mainappraw/
    //   <sub>:   <sub>bytes.zip -> <sub>bytes/, <sub>.zip -> <sub>/, <sub>raw.zip -> <sub>raw/
    static std::vector<PackagePart> Packages(const std::string& app);

    // A path relative to a root that stays inside it: not empty, not absolute, "/" separators
    // only (no backslash), no empty, "." or ".." segment, no NUL or other control character.
    static bool IsSafeRelativePath(std::string_view path);
    // A path that a file list can carry and read back unchanged: safe, no "|", and no white
    // space at either end (readers trim it).
    static bool IsListablePath(std::string_view path);
    static bool IsMd5Hex(std::string_view text);

    // One line, without its line feed. The path and the digest are trimmed of white space (a
    // carriage return before the line feed included); fields after the digest are ignored.
    static FileListLine ParseFileListLine(std::string_view line);
    // A whole list, all or nothing: its entries in list order (blank lines left out), or the
    // first malformed line as "line N: ...".
    static engine::Result<std::vector<FileListEntry>> ParseFileList(std::string_view text);
    // `path|md5`, without a line end.
    static std::string FormatFileListLine(const FileListEntry& entry);
    // Every entry followed by a line feed.
    static std::string FormatFileList(const std::vector<FileListEntry>& entries);

    // `md5|size`; white space around either field is tolerated. Anything that does not split
    // into exactly two fields at "|", or whose fields are not a digest and a size in range, is
    // no description (nullopt).
    static std::optional<PackageDescription> ParsePackageDescription(std::string_view text);
    // `md5|size`, without a line end.
    static std::string FormatPackageDescription(const PackageDescription& description);
};

} // namespace hub
