#pragma once

#include "engine/base/Result.h"
#include "engine/platform/Application.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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
// saying why the line was refused. Lines shorter than 3 characters and lines of white space only
// are blank (the empty line after a trailing line feed among them); any other line is either an
// entry or malformed, never silently dropped.
using FileListLine = engine::Result<std::optional<FileListEntry>>;

// A server's file list as the update takes it: its entries, each path once and in list order,
// and a message ("line N: why") for every line that was refused. A refused line costs its own
// file only.
struct FileListReading {
    std::vector<FileListEntry> entries;
    std::vector<std::string> refused;
};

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

// What the content of one app may write in the data folder: its own three folders and nothing
// else. Its packages are held to the same folders (UnpackRules); this is the file lists' form.
// A listed path elsewhere is one of two things:
// - someone else's: any file at the top of the data folder (the hub keeps its store, settings,
//   stamps and every app's list there), a folder of the hub's own ("analytics/", "sdk/", ...), a
//   folder of another app, or anything else already there that is not this app's. No slip of a
//   publisher's hand names those; a list that does is hostile and is refused whole;
// - nobody's (a folder that is not there and belongs to no one): a slip, refused with its line.
class ListRule {
public:
    // The rule for `app`'s lists, given the names at the top of the data folder as they are now
    // (files and folders alike).
    static ListRule ForApp(const std::string& app, const std::vector<std::string>& topLevelNames);
    // No confinement: any path inside the data folder. Only for lists that come with the app.
    static ListRule Anywhere() { return ListRule(); }

    // Ok for a path in the app's folders; ErrorKind::Refused for one that is someone else's (the
    // list is hostile); ErrorKind::Invalid for a slip (the line is refused). `path` is normalised.
    engine::Status Check(const std::string& path) const;

private:
    ListRule() = default;
    bool anywhere_ = true;
    std::string app_;
    std::vector<std::string> own_;
    std::unordered_set<std::string> taken_;
};

// Names and text formats shared by the content server, the app's built-in files and the
// persistent data folder. Pure functions of their arguments; any thread may call them.
class ContentLayout {
public:
    // The longest name (one part of a path) and path a list may name: a file system holds 255
    // bytes a name, and the updater adds "_" and a temporary suffix to the names it writes.
    static constexpr size_t kMaxListedNameBytes = 200;
    static constexpr size_t kMaxListedPathBytes = 1024;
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
    // The top-level folders of the data folder that `app`'s content may write: those of its
    // packages ("bytes", "mainapp", "mainappraw" for the main app).
    static std::vector<std::string> AppFolders(const std::string& app);
    // The top-level folders of the data folder that the hub itself keeps (its analytics queue, the
    // ads layer's cache, the remote configuration); no app's content may write there.
    static const std::vector<std::string>& HubFolders();
    // Whether `path` (relative, "/" separators, no trailing "/") lies in one of the top-level
    // `folders`: by its first segment, and a path of one segment only when it is a folder itself.
    static bool InFolders(std::string_view path, const std::vector<std::string>& folders, bool isFolder = false);

    // A path relative to a root that stays inside it: not empty, not absolute, "/" separators
    // only (no backslash), no empty, "." or ".." segment, no NUL or other control character.
    static bool IsSafeRelativePath(std::string_view path);
    // A path that a file list can carry and read back unchanged: safe, no "|", and no white
    // space at either end (readers trim it).
    static bool IsListablePath(std::string_view path);
    static bool IsMd5Hex(std::string_view text);

    // A listed path in the one form the data folder knows it by: trimmed of white space, with
    // "." segments and repeated "/" dropped ("./a//b" is "a/b"). Refused: an empty or absolute
    // path, a ".." segment, a path that ends in "/" (a folder, not a file), a control character,
    // and a backslash. On Linux a backslash is an ordinary character of a file name, but lists
    // made on other systems use it as a separator, where "..\x" leaves the folder; our own
    // publisher and server never carry one, so such a line is refused rather than guessed at.
    static engine::Result<std::string> NormaliseListedPath(std::string_view path);

    // One line, without its line feed. The path is normalised as above and the digest trimmed of
    // white space (a carriage return before the line feed included); fields after the digest are
    // ignored.
    static FileListLine ParseFileListLine(std::string_view line);
    // A whole list, all or nothing: its entries in list order (blank lines left out), or the
    // first malformed line as "line N: ...".
    static engine::Result<std::vector<FileListEntry>> ParseFileList(std::string_view text);
    // A server's list, line by line: a malformed line, or one that `rule` refuses as a slip, is
    // refused on its own, and a path listed twice with the same digest is kept once. The list as
    // a whole is an error when it names one path with two different digests (no run could ever
    // satisfy both), when it has malformed lines but not one entry (an error page served in its
    // place, not a file list), and when `rule` finds it hostile (ErrorKind::Refused).
    static engine::Result<FileListReading> ReadFileList(std::string_view text,
                                                        const ListRule& rule = ListRule::Anywhere());
    // The normalised paths that a stored list names, for telling known files from new ones:
    // every line longer than 2 characters, whatever its digest field holds; lines whose path is
    // refused are left out.
    static std::vector<std::string> ListedPaths(std::string_view text);
    // The list text without the lines whose entry lies in one of the top-level `folders`; every
    // other line is kept byte for byte.
    static std::string FileListWithout(std::string_view text, const std::vector<std::string>& folders);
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
