/*
 * Turns a source tree with a folder per app into a version folder that hubs can fetch: loose
 * files, zip packages with descriptions, patches, file lists and, given keys, signed statements. A
 * run first scans and checks the tree into one plan per app, signs code files into a temporary
 * folder and hashes the files; only then does it start writing to OUT. Later steps read what
 * earlier ones left in the plans and members, so the order of steps matters. Copying and hashing
 * share their work between threads, and progress is reported under one lock. The first failure
 * ends the run.
 */
#include "tools/Publisher.h"
#include "engine/base/FileDescriptor.h"

#include "hub/trust/ContentStatement.h"
#include "hub/trust/Envelope.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/FileDigests.h"
#include "hub/base/AppName.h"
#include "tools/PublishZip.h"

#include "engine/platform/ByteBuffer.h"
#include "engine/thread/ThreadPool.h"
#include "engine/time/WallClock.h"
#include "services/codeloader/CodeSignature.h"
#include "services/codeloader/ModuleAbi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tools {
namespace {

using engine::ErrorKind;
using engine::Fail;
using engine::Status;
using hub::ContentLayout;

// One file to publish. The path stays fixed for the whole run, while source and size are replaced
// by those of the signed copy when SignCodeFiles signs the file. The digests are empty until Hash
// fills them in.
struct SourceFile {
    std::string path;    // relative to the data folder, e.g. "mainapp/ui.bundle"
    std::string source;  // where it is read from
    uint64_t size = 0;
    bool executable = false;
    std::string md5;
    std::string sha256;  // taken only when signing
};

struct PackagePlan {
    std::string package;  // e.g. "mainappraw.zip"
    std::vector<PublishZipItem> items;
    // Sum of the file sizes before compression; it serves the limit check in Scan and is the
    // package's weight in the packing progress.
    uint64_t bytes = 0;
};

struct AppPlan {
    std::string name;
    std::vector<SourceFile> files;  // sorted by path
    std::vector<PackagePlan> packages;
};

// Checks lead bytes and the continuation bytes they call for. In "é", bytes C3 A9, the lead C3
// asks for one more byte and A9 has the top bits 10, so both pass and the scan moves on by two.
bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 4;
        // i is below the size here, so the subtraction cannot wrap; a character cut off by the end
        // of the text is refused before its missing bytes are read.
        if (extra == 4 || extra > text.size() - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Why a path cannot be carried by a file list, or empty when it can.
std::string WhyNotListable(const std::string& path) {
    if (path.find('|') != std::string::npos) return "a file name with \"|\" cannot go into a file list";
    if (path.find_first_of("\r\n") != std::string::npos) return "a file name with a line break cannot go into a file list";
    // A tab and other bytes below 0x20 end here. Line breaks are below 0x20 too but were caught
    // above, which gives them their own message.
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return "a file name with a control character cannot go into a file list";
    }
    if (path.find('\\') != std::string::npos) return "a file name with a backslash cannot go into a file list";
    if (!IsValidUtf8(path)) return "a file name that is not UTF-8 cannot go into a file list";
    if (!ContentLayout::IsListablePath(path)) return "a file name with white space at either end cannot go into a file list";
    return {};
}

// The file system lists a folder in no fixed order; sorting by the bytes of the name gives the
// same order on each run, and the order of the package entries depends on it. A read error is left
// in ec, and the entries may then be incomplete.
std::vector<fs::directory_entry> SortedEntries(const fs::path& folder, std::error_code& ec) {
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    return entries;
}

// Collects the folders and files under `root/relative` into `package` and `files`, in byte
// order of their paths, refusing links, special files and names a list cannot carry.
Status Walk(const fs::path& root, const std::string& relative, PackagePlan& package, std::vector<SourceFile>& files) {
    package.items.push_back({relative + "/", {}, false});
    // The folder's own entry was added above, ahead of its contents, so an empty folder still
    // reaches the package.
    std::error_code ec;
    auto entries = SortedEntries(root / relative, ec);
    if (ec) return Fail((root / relative).string() + ": cannot read the folder: " + ec.message(), ErrorKind::Io);
    for (const auto& entry : entries) {
        std::string path = relative + "/" + entry.path().filename().string();
        std::string shown = (root / path).string();
        if (std::string why = WhyNotListable(path); !why.empty()) return Fail(shown + ": " + why, ErrorKind::Invalid);
        // symlink_status looks at the link itself and not at what it points to, so a link to a
        // file or folder is seen as a link and refused below.
        auto status = entry.symlink_status(ec);
        if (ec) return Fail(shown + ": " + ec.message(), ErrorKind::Io);
        if (fs::is_symlink(status))
            return Fail(shown + ": links are not published; put the file itself in the tree", ErrorKind::Refused);
        if (fs::is_directory(status)) {
            if (auto walked = Walk(root, path, package, files); !walked) return walked;
            continue;
        }
        if (!fs::is_regular_file(status)) return Fail(shown + ": not a plain file", ErrorKind::Refused);
        SourceFile file;
        file.path = path;
        file.source = (root / path).string();
        file.size = entry.file_size(ec);
        // Only the owner's execute bit counts; WritePublishZip turns it into mode 0755 or 0644, so
        // other permission bits do not change the package.
        file.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
        if (ec) return Fail(shown + ": " + ec.message(), ErrorKind::Io);
        package.items.push_back({path, file.source, file.executable});
        package.bytes += file.size;
        files.push_back(std::move(file));
    }
    return {};
}

// Builds one plan per app, in name order, from names and sizes; no file contents are read yet. An
// entry that has no place in the layout is an error and is not just left out. The exception is a
// name starting with a dot directly under the source, which is skipped; inside an app's own folder
// such a name is refused, and inside a package folder it is published like other names.
engine::Result<std::vector<AppPlan>> Scan(const PublishOptions& options) {
    fs::path source = options.source;
    std::error_code ec;
    if (!fs::is_directory(source, ec))
        return Fail(options.source + ": missing folder (the source holds a folder per app)", ErrorKind::NotFound);
    auto entries = SortedEntries(source, ec);
    if (ec) return Fail(options.source + ": cannot read the folder: " + ec.message(), ErrorKind::Io);
    std::vector<AppPlan> apps;
    std::map<std::string, std::string> claimed;  // folder or file name in the data folder -> app
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        if (name.front() == '.') continue;
        if (!entry.is_directory(ec) || entry.is_symlink(ec))
            return Fail(entry.path().string() + ": not an app folder (the source holds only a folder per app)",
                        ErrorKind::Invalid);
        if (!hub::IsValidAppName(name)) return Fail(entry.path().string() + ": " + hub::kAppNameRule, ErrorKind::Invalid);
        AppPlan app;
        app.name = name;
        auto parts = ContentLayout::Packages(name);
        std::set<std::string> known;
        for (const auto& part : parts) known.insert(part.folder);
        for (const auto& inner : SortedEntries(entry.path(), ec)) {
            std::string innerName = inner.path().filename().string();
            if (!known.count(innerName) || !inner.is_directory(ec) || inner.is_symlink(ec))
                return Fail(inner.path().string() + ": unexpected; the folder of \"" + name + "\" holds only " +
                                parts[0].folder + "/, " + parts[1].folder + "/ and " + parts[2].folder + "/",
                            ErrorKind::Invalid);
        }
        // The bundle folder is what the install test and the server probe look for.
        if (!fs::is_directory(entry.path() / parts[1].folder, ec))
            return Fail((entry.path() / parts[1].folder).string() + ": missing folder (every app has its " +
                            parts[1].folder + "/ folder)",
                        ErrorKind::NotFound);
        for (const auto& part : parts) {
            std::string listName = ContentLayout::FileListName(name);
            // The names are reserved even when the app does not have the folder. An app "shop"
            // takes shopbytes, shop and shopraw, so an app "shopraw" would claim one of them
            // again. The list name comes up once per part, which is why a repeat by the same app
            // is no error.
            for (const std::string& claim : {part.folder, part.package, listName}) {
                auto [it, fresh] = claimed.emplace(claim, name);
                if (!fresh && it->second != name)
                    return Fail("apps \"" + it->second + "\" and \"" + name + "\" both claim \"" + claim + "\"",
                                ErrorKind::Invalid);
            }
            if (!fs::is_directory(entry.path() / part.folder, ec)) continue;
            PackagePlan package;
            package.package = part.package;
            HUBKIT_TRY(Walk(entry.path(), part.folder, package, app.files));
            // Measured on the uncompressed sizes, before signatures are added; WritePackages tests
            // the finished zip against the same limit.
            if (package.bytes > static_cast<uint64_t>(ContentLayout::MaxPackageSize))
                return Fail(part.package + " would hold " + std::to_string(package.bytes) +
                                " bytes; a package description can state at most " +
                                std::to_string(ContentLayout::MaxPackageSize),
                            ErrorKind::Invalid);
            app.packages.push_back(std::move(package));
        }
        // Walk order is not path order: the folder "ui" is entered before "ui.txt" is reached, yet
        // "ui.txt" sorts before "ui/a", as '.' is below '/'. This sort sets the order in which
        // files are handed to the list; the package entries keep the order of the walk.
        std::sort(app.files.begin(), app.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        apps.push_back(std::move(app));
    }
    if (apps.empty())
        return Fail(options.source + ": no app folder in it (expected e.g. " + options.source + "/mainapp/mainapp/)",
                    ErrorKind::NotFound);
    return apps;
}

// The target's folder exists already.
Status WriteAtomically(const fs::path& target, const std::string& bytes) {
    std::error_code ec;
    // The temporary name is in the target's own folder, so the rename stays within one file system
    // and replaces the old file in one step. Readers of the target meet the old content or the
    // new, not a half-written file.
    fs::path temp = target;
    temp += ".publishing";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing writes out what is still buffered, so the test after it also catches a disk that
        // fills up at the end.
        out.close();
        if (!out) {
            // Taken before the removal, which may set errno anew.
            std::string reason = engine::ErrnoText();
            fs::remove(temp, ec);
            return Fail("cannot write " + temp.string() + ": " + reason, ErrorKind::Io);
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        // Built before the removal, which reuses ec and would overwrite the reason.
        std::string message = "cannot move " + temp.string() + " into place: " + ec.message();
        fs::remove(temp, ec);
        return Fail(std::move(message), ErrorKind::Io);
    }
    return {};
}

Status CopyAtomically(const fs::path& from, const fs::path& target) {
    std::error_code ec;
    fs::path temp = target;
    temp += ".publishing";
    // Overwriting is allowed so that a temporary file left by an interrupted run does not block
    // this one.
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, target, ec);
    if (ec) {
        std::string message = "cannot copy " + from.string() + " to " + target.string() + ": " + ec.message();
        fs::remove(temp, ec);
        return Fail(std::move(message), ErrorKind::Io);
    }
    return {};
}

// Runs `work(i)` for i in [0, count) on up to `threads` threads of the process's pool; stops
// handing out work after a failure and answers with the first one.
Status ForEachParallel(size_t count, unsigned threads, const std::function<Status(size_t)>& work) {
    // The flag is read without the lock and only saves work: items already running finish, and
    // later ones return at once. The lock guards first, and exchange lets a single failure
    // through, the one that gets there first, which need not have the lowest index.
    std::atomic<bool> failed{false};
    std::mutex mutex;
    Status first;
    engine::ParallelFor(count, [&](size_t i) {
        if (failed.load(std::memory_order_relaxed)) return;
        Status done = work(i);
        if (done) return;
        std::lock_guard lock(mutex);
        if (!failed.exchange(true)) first = std::move(done);
    }, threads);
    return first;
}

// hardware_concurrency may answer 0 when the number is unknown; the clamp makes that 1 and stops
// at 16.
unsigned Cores() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

// Whether a published file is a code file to sign: a ".bytes" file of the app's bytes package.
bool IsCodeFile(const std::string& app, const std::string& path) {
    // The slash at the end keeps out folders whose names only begin alike. The bytes package is at
    // position 0 of Packages(), and SignCodeFiles relies on that place too.
    const std::string folder = ContentLayout::Packages(app)[0].folder + "/";
    return path.starts_with(folder) && path.ends_with(".bytes");
}

// The name and version a code module declares in its bytes (HUBKIT_CODE_MODULE's note), read
// without running it; nullopt for a file without the note (a metadata image), an error for one
// whose notes disagree.
engine::Result<std::optional<std::pair<std::string, std::string>>> ModuleNote(std::string_view bytes) {
    // sizeof counts the closing zero of the marker, so the search is for the marker with that zero
    // after it. The name and the version follow, each closed by a zero: after the marker, "shop",
    // a zero, "1.2" and a zero give the pair shop and 1.2.
    const std::string marker(HUBKIT_MODULE_NOTE_MARKER "\0", sizeof(HUBKIT_MODULE_NOTE_MARKER));
    std::optional<std::pair<std::string, std::string>> found;
    for (size_t at = bytes.find(marker); at != std::string_view::npos; at = bytes.find(marker, at + 1)) {
        const size_t nameAt = at + marker.size();
        const size_t nameEnd = bytes.find('\0', nameAt);
        const size_t versionEnd = nameEnd == std::string_view::npos ? nameEnd : bytes.find('\0', nameEnd + 1);
        // The bytes end before both strings are closed, so this marker starts no full note, and
        // one further on could not either.
        if (versionEnd == std::string_view::npos) break;
        std::pair<std::string, std::string> note{std::string(bytes.substr(nameAt, nameEnd - nameAt)),
                                                 std::string(bytes.substr(nameEnd + 1, versionEnd - nameEnd - 1))};
        if (found && *found != note) return Fail("it declares two modules", ErrorKind::Invalid);
        found = std::move(note);
    }
    return found;
}

// The first midnight (UTC) at least `days` days from now, so that publishing the same input
// on the same day gives the same bytes.
int64_t ExpiryMs(int days) {
    const int64_t dayMs = 86400000;
    // Take day 100 at 06:00 with 30 days: the division drops the hours, 100 + 30 + 1 is 131, and
    // the start of day 131 is 30 days and 18 hours away. Without the added 1 it would be 29 days
    // and 18 hours, less than asked for.
    return (engine::WallClock::SystemNowMs() / dayMs + days + 1) * dayMs;
}

// One publish from start to end, made for a single Go(), as the steps add to the members and do
// not reset them. Options and callback are held by reference and must outlive the object. The
// destructor removes the folder of signed copies on success and failure alike.
class PublishRun {
public:
    PublishRun(const PublishOptions& options, const Publisher::Progress& onProgress)
        : options_(options), onProgress_(onProgress) {}
    ~PublishRun() {
        std::error_code ec;
        if (!signedFolder_.empty()) fs::remove_all(signedFolder_, ec);
    }

    engine::Result<std::vector<std::string>> Go() {
        HUBKIT_TRY(Check());
        HUBKIT_TRY_ASSIGN(auto apps, Scan(options_));
        apps_ = std::move(apps);
        // These four steps write nothing to OUT, so a bad option, key or module is found while the
        // tree is still untouched. LoadKeys must come before SignCodeFiles, and Hash after it, as
        // the digests have to be those of the signed bytes.
        for (auto step : {&PublishRun::CheckBuiltIns, &PublishRun::LoadKeys, &PublishRun::SignCodeFiles,
                          &PublishRun::Hash})
            HUBKIT_TRY((this->*step)());
        // A platform other than "ios" counts as Android and a channel other than "test" as
        // production; the command line lets no other words through.
        versionFolder_ = fs::path(options_.out) /
                         ContentLayout::VersionFolder(options_.platform == "ios" ? hub::ContentPlatform::Ios
                                                                                 : hub::ContentPlatform::Android,
                                                      options_.channel == "test" ? hub::BuildKind::Test
                                                                                 : hub::BuildKind::Production,
                                                      options_.version);
        // The folders come first for the writers. Packages, patches and content versions come
        // before the lists because the statement names them, and the built-in step copies packages
        // and statements that the steps before it wrote.
        for (auto step : {&PublishRun::MakeFolders, &PublishRun::CopyLooseFiles, &PublishRun::WritePackages,
                          &PublishRun::WritePatches, &PublishRun::ChooseContentVersions, &PublishRun::WriteLists,
                          &PublishRun::WriteBuiltIns})
            HUBKIT_TRY((this->*step)());
        return std::move(summary_);
    }

private:
    void Report(const std::string& phase, double fraction) {
        // Worker threads call this too; the lock lets one call at a time reach the callback.
        std::lock_guard lock(progressMutex_);
        if (onProgress_) onProgress_(phase, fraction);
    }

    Status Check() {
        if (options_.version < 1) return Fail("--version must be a whole number of at least 1", ErrorKind::Invalid);
        // 0 passes: it leaves the choice of the number to ChooseContentVersions.
        if (options_.contentVersion < 0) return Fail("--content-version must be 1 or more", ErrorKind::Invalid);
        if (options_.expiresDays < 1) return Fail("--expires-days must be 1 or more", ErrorKind::Invalid);
        return {};
    }

    Status CheckBuiltIns() {
        if (options_.builtinInto.empty()) {
            if (!options_.builtinSubs.empty()) return Fail("--builtin-sub needs --builtin-into", ErrorKind::Invalid);
            return {};
        }
        if (!Find(ContentLayout::MainApp))
            return Fail(options_.source + "/mainapp: missing folder (the built-in packages start with the main app)",
                        ErrorKind::NotFound);
        for (const auto& sub : options_.builtinSubs) {
            // The main app is built in anyway, so naming it as a sub app is refused. WriteBuiltIns
            // relies on this check when it uses the result of Find without testing for null.
            if (sub == ContentLayout::MainApp || !Find(sub))
                return Fail("--builtin-sub " + sub + ": no such sub app in " + options_.source, ErrorKind::NotFound);
        }
        return {};
    }

    Status LoadKeys() {
        for (const auto& path : options_.signKeys) {
            auto pem = engine::ByteBuffer::ReadFile(path);
            if (!pem) return Fail("--sign-key: " + pem.message(), pem.kind());
            auto key = services::CodeSigningKey::FromPem(pem->view());
            if (!key) return Fail("--sign-key " + path + ": " + key.message(), ErrorKind::Invalid);
            keys_.push_back(*key);
        }
        return {};
    }

    // The module each app's bytes folder holds (its name and version from its note), which the
    // metadata images beside it are signed for too.
    engine::Result<std::pair<std::string, std::string>> ModuleOf(const AppPlan& app) {
        std::optional<std::pair<std::string, std::string>> module;
        for (const auto& file : app.files) {
            if (!IsCodeFile(app.name, file.path)) continue;
            auto bytes = engine::ByteBuffer::ReadFile(file.source);
            if (!bytes) return Fail(bytes.message(), ErrorKind::Io);
            auto note = ModuleNote(bytes->view());
            if (!note) return Fail(file.source + ": " + note.message(), ErrorKind::Invalid);
            // A file without a note is an image and does not decide the module; when no file has a
            // note, the empty pair is returned at the end.
            if (!*note) continue;
            if (module && *module != **note)
                return Fail(app.name + " holds two code modules (" + module->first + ", " + (*note)->first +
                                "); the metadata images can be signed for one",
                            ErrorKind::Invalid);
            module = **note;
        }
        return module.value_or(std::pair<std::string, std::string>{});
    }

    // Signs the code files into a temporary folder and takes the signed copies as their sources,
    // so the list's digests, the packages and the loose copies all carry the same signed bytes.
    Status SignCodeFiles() {
        if (keys_.empty()) return {};
        std::string pattern = (fs::temp_directory_path() / "hubkit-publish-signed-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return Fail("cannot create a temporary folder for the signed files: " + engine::ErrnoText(),
                        ErrorKind::Io);
        signedFolder_ = pattern;
        for (auto& app : apps_) {
            // The module has to be known before the first file is signed, since an image may sort
            // ahead of the module it is signed for.
            HUBKIT_TRY_ASSIGN(auto module, ModuleOf(app));
            std::map<std::string, std::string> signedCopies;  // path -> its signed copy
            for (auto& file : app.files) {
                if (!IsCodeFile(app.name, file.path)) continue;
                auto bytes = engine::ByteBuffer::ReadFile(file.source);
                if (!bytes) return Fail(bytes.message(), ErrorKind::Io);
                // A module is signed as itself; an image as one of the module beside it.
                auto note = ModuleNote(bytes->view());
                const auto declared = note && *note ? **note : module;
                const services::CodeBinding binding{file.path, declared.first, declared.second};
                auto signedBytes =
                    services::SignCode(std::span<const uint8_t>(bytes->data(), bytes->size()), binding, keys_);
                if (!signedBytes) return Fail(file.source + ": " + signedBytes.message());
                fs::path copy = signedFolder_ / app.name / file.path;
                std::error_code ec;
                fs::create_directories(copy.parent_path(), ec);
                if (auto written = WriteAtomically(copy, *signedBytes); !written) return written;
                // The bytes package is the first; its size grows by what the signatures add.
                app.packages.front().bytes += signedBytes->size() - file.size;
                // From here on the file is its signed copy: Hash, the loose copy and the patches
                // read source and size and need no test for signing. The package entries hold
                // their own source, so the loop after this one switches them too.
                file.source = copy.string();
                file.size = signedBytes->size();
                signedCopies[file.path] = file.source;
            }
            if (signedCopies.empty()) continue;
            for (auto& item : app.packages.front().items)
                if (auto it = signedCopies.find(item.name); it != signedCopies.end()) item.source = it->second;
        }
        return {};
    }

    const AppPlan* Find(const std::string& name) const {
        for (const auto& app : apps_)
            if (app.name == name) return &app;
        return nullptr;
    }

    Status Hash() {
        std::vector<SourceFile*> all;
        uint64_t total = 0;
        for (auto& app : apps_)
            for (auto& file : app.files) {
                all.push_back(&file);
                total += file.size;
            }
        // Batches keep the progress moving on large trees; each batch is hashed on every core.
        uint64_t done = 0;
        for (size_t begin = 0; begin < all.size();) {
            size_t end = begin;
            uint64_t batchBytes = 0;
            // A batch ends at 256 files or once it holds 64 MiB, and takes at least one file of
            // whatever size, so the outer loop moves on. With files of 40 MiB the sum goes 0, 40,
            // 80, so a batch has two.
            while (end < all.size() && (end == begin || (end - begin < 256 && batchBytes < (64u << 20))))
                batchBytes += all[end++]->size;
            std::vector<std::string> paths;
            for (size_t i = begin; i < end; ++i) paths.push_back(all[i]->source);
            auto digests = hub::Md5OfFiles(paths);
            for (size_t i = begin; i < end; ++i) {
                const auto& digest = digests[i - begin];
                if (!digest) return Fail(digest.message(), ErrorKind::Io);
                all[i]->md5 = *digest;
            }
            done += batchBytes;
            begin = end;
            Report("hashing", total ? double(done) / double(total) : 1.0);
        }
        if (keys_.empty()) return {};
        // The statements name each file by its SHA-256 as well.
        return ForEachParallel(all.size(), Cores(), [&](size_t i) -> Status {
            HUBKIT_TRY_ASSIGN(auto digest, hub::Sha256OfFile(all[i]->source));
            all[i]->sha256 = digest.sha256;
            return {};
        });
    }

    // Every output folder is made here, on one thread, before the parallel writers start: folders
    // made by several threads at once can fail for all but one of them.
    Status MakeFolders() {
        // The set drops the repeats that many files in one folder give. Folders are taken from the
        // files, so a source folder with no file anywhere in it exists only as an entry of its
        // package.
        std::set<fs::path> folders = {versionFolder_};
        for (const auto& app : apps_)
            for (const auto& file : app.files) folders.insert((versionFolder_ / file.path).parent_path());
        if (!options_.builtinInto.empty()) folders.insert(options_.builtinInto);
        for (const auto& folder : folders) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec || !fs::is_directory(folder))
                return Fail("cannot create folder " + folder.string() + (ec ? ": " + ec.message() : ""), ErrorKind::Io);
        }
        return {};
    }

    Status CopyLooseFiles() {
        std::vector<const SourceFile*> all;
        for (const auto& app : apps_)
            for (const auto& file : app.files) all.push_back(&file);
        std::atomic<size_t> copied{0};
        return ForEachParallel(all.size(), Cores(), [&](size_t i) -> Status {
            if (auto done = CopyAtomically(all[i]->source, versionFolder_ / all[i]->path); !done) return done;
            // The counter grows on several threads, so each keeps its own result of ++copied;
            // reading the counter again could give another thread's number. Reports come on each
            // 64th file and on the last one.
            size_t n = ++copied;
            if (n % 64 == 0 || n == all.size()) Report("copying", double(n) / double(all.size()));
            return {};
        });
    }

    Status WritePackages() {
        std::vector<std::pair<const AppPlan*, const PackagePlan*>> all;
        uint64_t total = 0;
        for (const auto& app : apps_)
            for (const auto& package : app.packages) {
                all.emplace_back(&app, &package);
                total += package.bytes;
            }
        std::vector<double> fractions(all.size(), 0.0);
        std::mutex mutex;
        auto progress = [&](size_t i, double fraction) {
            double sum = 0;
            {
                std::lock_guard lock(mutex);
                fractions[i] = fraction;
                // Each package weighs as much as its share of the bytes. With packages of 300 and
                // 100 bytes, the first done and the second half done, the sum is 0.75 + 0.5 * 0.25
                // = 0.875. With no bytes at all they weigh the same.
                for (size_t k = 0; k < all.size(); ++k)
                    sum += fractions[k] * (total ? double(all[k].second->bytes) / double(total) : 1.0 / all.size());
            }
            Report("packing", sum);
        };
        // Packages are written one at a time: libzip, writing several archives from threads of one
        // process, now and then opens a new one read-only ("Read-only archive").
        return ForEachParallel(all.size(), 1, [&](size_t i) -> Status {
            const PackagePlan& package = *all[i].second;
            fs::path target = versionFolder_ / package.package;
            if (auto written = WritePublishZip(target.string(), package.items, [&](double f) { progress(i, f); }); !written)
                return written;
            std::error_code ec;
            auto digest = hub::Md5OfFile(target.string());
            auto size = fs::file_size(target, ec);
            if (!digest) return Fail(digest.message(), ErrorKind::Io);
            if (ec) return Fail(target.string() + ": " + ec.message(), ErrorKind::Io);
            if (size > static_cast<uintmax_t>(ContentLayout::MaxPackageSize))
                return Fail(target.string() + " is larger than a package description can state", ErrorKind::Invalid);
            hub::PackageDescription description{*digest, static_cast<int64_t>(size)};
            const std::string descriptionText = ContentLayout::FormatPackageDescription(description);
            // The statement needs the SHA-256 of the package and of its description. The
            // description is hashed from the same string that is written below, so it need not be
            // read back.
            if (!keys_.empty()) {
                HUBKIT_TRY_ASSIGN(auto signedPackage, hub::Sha256OfFile(target.string()));
                std::lock_guard lock(mutex);
                signedPackages_[package.package] = signedPackage;
                signedPackages_[ContentLayout::DescriptionName(package.package)] =
                    hub::SignedItem{hub::Sha256Of(descriptionText), static_cast<int64_t>(descriptionText.size())};
            }
            return WriteAtomically(versionFolder_ / ContentLayout::DescriptionName(package.package), descriptionText);
        });
    }

    // The patches of each app's changed files from its earlier versions, and its patch index;
    // the statement names both.
    Status WritePatches() {
        for (const auto& app : apps_) {
            // Signed files go in with the source, size and digest of their signed copy, so the
            // targets are the bytes that the list names.
            std::vector<PatchTarget> targets;
            for (const auto& file : app.files) targets.push_back({file.path, file.md5, file.source, file.size});
            auto written = PatchWriter::Write(
                app.name, targets, versionFolder_.string(), options_.patches,
                [](const std::string& path, const std::string& bytes) { return WriteAtomically(path, bytes); },
                [&](double f) { Report("patching " + app.name, f); });
            if (!written) return written.error();
            if (written->patches > 0)
                patchLines_.push_back(app.name + ": " + std::to_string(written->patches) +
                                      (written->patches == 1 ? " patch, " : " patches, ") +
                                      std::to_string(written->patchBytes) + " bytes");
            patchItems_[app.name] = std::move(written->items);
        }
        return {};
    }

    // The highest content version of `app`'s statements already in OUT for this platform and
    // channel, in any version folder; 0 when there is none.
    int64_t PublishedContentVersion(const std::string& app) const {
        // Takes in the version folder being published as well, so publishing 21 again counts on
        // from its own statement. With 6 found in folder 20 and 4 in folder 21 the answer is 6,
        // and the new statement gets 7. Statements that cannot be read or that name another app
        // are passed over.
        int64_t highest = 0;
        std::error_code ec;
        // A path that ends in a slash has an empty file name, and its parent is the same folder
        // without the slash. That step must come first, or the loop would search the version
        // folder and not its siblings.
        fs::path folder = versionFolder_;
        if (!folder.has_filename()) folder = folder.parent_path();  // "android/test/21/"
        const fs::path channel = folder.parent_path();
        for (fs::directory_iterator it(channel, ec), end; !ec && it != end; it.increment(ec)) {
            auto text = engine::ByteBuffer::ReadFile((it->path() / hub::ContentStatement::FileName(app)).string());
            if (!text) continue;
            auto payload = hub::Envelope::PayloadOf(text->view());
            auto statement = payload ? hub::ContentStatement::Parse(*payload) : engine::Result<hub::ContentStatement>(payload.error());
            if (statement && statement->app == app) highest = std::max(highest, statement->contentVersion);
        }
        return highest;
    }

    Status ChooseContentVersions() {
        // A number given in the options goes to the apps alike; otherwise each app counts for
        // itself, so apps of one tree may have different content versions.
        if (keys_.empty()) return {};
        for (const auto& app : apps_)
            contentVersions_[app.name] =
                options_.contentVersion > 0 ? options_.contentVersion : PublishedContentVersion(app.name) + 1;
        return {};
    }

    // The signed statement of `app` over its list text `list`.
    engine::Result<std::string> StatementOf(const AppPlan& app, const std::string& list) const {
        // Needs the results of ChooseContentVersions and WritePackages: an app or package they did
        // not enter would make at() throw. The list is hashed from the text that WriteLists then
        // writes, so both must come from one string.
        hub::ContentStatement statement;
        statement.app = app.name;
        statement.platform = options_.platform;
        statement.channel = options_.channel;
        statement.folder = options_.version;
        statement.contentVersion = contentVersions_.at(app.name);
        statement.expiresMs = ExpiryMs(options_.expiresDays);
        statement.list = {hub::Sha256Of(list), static_cast<int64_t>(list.size())};
        for (const auto& file : app.files) statement.files[file.path] = {file.sha256, static_cast<int64_t>(file.size)};
        for (const auto& package : app.packages) {
            const std::string description = ContentLayout::DescriptionName(package.package);
            statement.packages[package.package] = signedPackages_.at(package.package);
            statement.descriptions[description] = signedPackages_.at(description);
        }
        if (auto patches = patchItems_.find(app.name); patches != patchItems_.end()) statement.patches = patches->second;
        return hub::Envelope::Sign(hub::ContentStatement::kPayloadType, statement.Json(), keys_);
    }

    // Depends only on paths and digests, so WriteLists and WriteBuiltIns get the same text, and
    // the one statement fits both.
    static std::string ListText(const AppPlan& app) {
        std::vector<hub::FileListEntry> entries;
        for (const auto& file : app.files) entries.push_back({file.path, file.md5});
        return ContentLayout::FormatFileList(entries);
    }

    // Each app's statement goes right before its list: a hub that reads the two in between sees
    // a list that its statement does not name and tries again later, never a list it takes
    // unchecked.
    Status WriteLists() {
        for (const auto& app : apps_) {
            const std::string list = ListText(app);
            if (!keys_.empty()) {
                HUBKIT_TRY_ASSIGN(auto statement, StatementOf(app, list));
                if (auto written = WriteAtomically(versionFolder_ / hub::ContentStatement::FileName(app.name), statement);
                    !written)
                    return written;
            }
            if (auto written = WriteAtomically(versionFolder_ / ContentLayout::FileListName(app.name), list); !written)
                return written;
            uint64_t bytes = 0;
            for (const auto& file : app.files) bytes += file.size;
            std::string packages;
            for (const auto& package : app.packages) packages += (packages.empty() ? "" : ", ") + package.package;
            summary_.push_back(app.name + ": " + std::to_string(app.files.size()) + " files, " +
                               std::to_string(bytes) + " bytes, packages " + packages + " -> " + versionFolder_.string());
        }
        summary_.insert(summary_.end(), patchLines_.begin(), patchLines_.end());
        return {};
    }

    // The built-in files are the very packages of the version folder, so a first run and an
    // update from the server see the same bytes.
    Status WriteBuiltIns() {
        if (options_.builtinInto.empty()) return {};
        fs::path into = options_.builtinInto;
        std::vector<std::string> names = {ContentLayout::MainApp};
        names.insert(names.end(), options_.builtinSubs.begin(), options_.builtinSubs.end());
        for (const auto& name : names) {
            // Not null: CheckBuiltIns found these apps before anything was written.
            const AppPlan* app = Find(name);
            for (const auto& package : app->packages) {
                if (auto copied = CopyAtomically(versionFolder_ / package.package, into / package.package); !copied)
                    return copied;
            }
            const std::string statement = hub::ContentStatement::FileName(name);
            if (!keys_.empty())
                if (auto copied = CopyAtomically(versionFolder_ / statement, into / statement); !copied) return copied;
            // The list goes last, after the packages and the statement that names it.
            if (auto written = WriteAtomically(into / ContentLayout::FileListName(name), ListText(*app)); !written)
                return written;
            summary_.push_back(name + ": built-in list and packages -> " + into.string());
        }
        return {};
    }

    const PublishOptions& options_;
    const Publisher::Progress& onProgress_;
    std::mutex progressMutex_;
    std::vector<AppPlan> apps_;
    fs::path versionFolder_;
    fs::path signedFolder_;  // the signed copies of code files, removed when the run ends
    std::vector<services::CodeSigningKey> keys_;
    std::map<std::string, hub::SignedItem> signedPackages_;  // packages and descriptions, by name
    std::map<std::string, int64_t> contentVersions_;         // per app
    std::vector<std::string> summary_;  // one line per app and per built-in set written
    std::map<std::string, std::map<std::string, hub::SignedItem>> patchItems_;  // per app: index and patches
    std::vector<std::string> patchLines_;  // per app with patches
};

} // namespace

// The object is a temporary: its destructor runs once the result is made, so the folder of signed
// copies is dealt with before the caller sees the answer.
engine::Result<std::vector<std::string>> Publisher::Run(const PublishOptions& options, const Progress& onProgress) {
    return PublishRun(options, onProgress).Go();
}

} // namespace tools
