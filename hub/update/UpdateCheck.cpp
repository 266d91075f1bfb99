#include "hub/update/UpdateCheck.h"
#include "hub/base/KnownDigests.h"

#include "engine/base/FileDescriptor.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/UpdateFiles.h"
#include "hub/core/Loom.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/UpdateFiles.h"
#include "hub/update/WorkerJobs.h"
#include "hub/update/ZipExtractor.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace hub {
namespace {

// The list is read in at most this many slices at once: beyond it, the reading is bound by the
// hashing that follows rather than by the slices.
constexpr size_t kMaxSlices = 8;

// Files per job of the look-up: small enough that the workers finish together, large enough that
// taking one costs nothing next to hashing its files.
constexpr size_t kChunk = 64;

KnownPaths ReadKnownPaths(const std::string& localList, const std::string& serverText) {
    KnownPaths known;
    auto text = UpdateFiles::ReadText(localList);
    if (!text) return known;
    // The list a finished update stores is the server's text and a line feed: when nothing
    // changed on the server, every path it lists is known without reading the local list again.
    if (text->size() >= serverText.size() && text->compare(0, serverText.size(), serverText) == 0 &&
        text->find_first_not_of('\n', serverText.size()) == std::string::npos) {
        known.all = true;
        return known;
    }
    std::vector<std::string> paths = ContentLayout::ListedPaths(*text);
    known.paths = {std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end())};
    return known;
}

// The folder of the files a job looks up, kept open while consecutive files share it (a list
// names the files of a folder together), so that each file is opened by its name alone.
class OpenFolder {
public:
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() { Close(); }

    // The folder's descriptor for `path`, a file's whole path, and the offset of its name in it;
    // AT_FDCWD and 0 when the folder cannot be opened (the file's own look-ups then say why).
    std::pair<int, size_t> For(const std::string& path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return {AT_FDCWD, 0};
        if (path.compare(0, slash, folder_) != 0 || !opened_) {
            Close();
            folder_.assign(path, 0, slash);
            fd_.Reset(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            opened_ = true;
        }
        if (!fd_) return {AT_FDCWD, 0};
        return {fd_.get(), slash + 1};
    }

private:
    void Close() {
        fd_.Reset();
        opened_ = false;
    }
    std::string folder_;
    engine::FileDescriptor fd_;
    bool opened_ = false;
};

// The look-up of a file without a copy, in the folder `at` where its name starts at `name`.
void LookUpFile(ListedFile& file, int at, size_t name) {
    if (!file.known) {
        file.exists = UpdateFiles::Exists(file.local);
        return;
    }
    // A file this run's extraction wrote and nothing has touched since keeps the digest taken as
    // it was written; reading it back would cost as much as the extraction's own read.
    if (!KnownDigests::Empty()) {
        struct stat info;
        if (::fstatat(at, file.local.c_str() + name, &info, 0) == 0) {
            if (std::optional<KnownDigest> recorded = KnownDigests::Find(file.local, info)) {
                file.exists = true;
                file.hashed = std::move(recorded->md5);
                file.carried = true;
                return;
            }
        }
    }
    FileDigest digest = Md5OfFileAt(at, file.local.c_str() + name, file.local);
    if (digest) {
        file.exists = true;
        file.hashed = std::move(*digest);
    } else if (digest.kind() != engine::ErrorKind::NotFound) {
        file.exists = UpdateFiles::Exists(file.local);
        if (file.exists) file.hashError = digest.message();
    }
}

// The look-up of one file: its copy first, which decides on its own when it is there, then the
// file, hashed only when the decision needs its digest. An attempt to open the file answers
// whether it exists as well; only an attempt that fails for another reason asks again.
void LookUp(ListedFile& file, const KnownPaths& known, OpenFolder& folder) {
    file.known = known.Contains(file.path);
    const std::string copyPath = file.local + "_";
    const auto [at, name] = folder.For(copyPath);
    // Most files have no copy: asking whether one is there takes no descriptor, where a failed
    // open takes one from the process's table and gives it back, which jobs on many threads
    // contend for.
    struct stat info {};
    if (::fstatat(at, copyPath.c_str() + name, &info, 0) != 0 && errno == ENOENT) {
        LookUpFile(file, at, name);
        return;
    }
    engine::Result<Md5Stream> copy = Md5StreamOfFileAt(at, copyPath.c_str() + name, copyPath);
    if (copy) {
        file.copyExists = true;
        file.copyDigest = copy->Digest();
        file.copy = std::move(*copy);
    } else if (copy.kind() != engine::ErrorKind::NotFound) {
        file.copyExists = UpdateFiles::Exists(copyPath);
        if (file.copyExists) file.copyError = copy.message();
    }
    if (file.copyExists) {
        file.exists = UpdateFiles::Exists(file.local);
        return;
    }
    LookUpFile(file, at, name);
}

// Every "_" file under the app's folders, depth first in the order the folders list their
// entries. Links below the app's folders are not followed, and a folder that cannot be read is
// passed over. The names come with their types from the folders themselves, so only the "_" files
// cost more than reading the folders. The folders being read are kept on a list, not on the call
// stack, however deep they go.
std::vector<std::string> FindCopies(const std::string& dataPath, const std::string& app) {
    struct Open {
        DIR* folder;
        size_t length;  // of its path
    };
    std::vector<std::string> copies;
    std::vector<Open> open;
    std::string path;
    const auto enter = [&](int opened) {
        engine::FileDescriptor fd(opened);
        // Once fdopendir takes the descriptor, closedir closes it.
        DIR* folder = fd ? ::fdopendir(fd.get()) : nullptr;
        if (folder) {
            fd.release();
            open.push_back({folder, path.size()});
        }
    };
    for (const auto& part : ContentLayout::Packages(app)) {
        path = (fs::path(dataPath) / part.folder).string();
        enter(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (!open.empty()) {
            const Open top = open.back();
            path.resize(top.length);
            const dirent* entry = ::readdir(top.folder);
            if (!entry) {
                ::closedir(top.folder);
                open.pop_back();
                continue;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            const int fd = ::dirfd(top.folder);
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                const int inner = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                path.append("/").append(name);
                enter(inner);
            } else if (type == DT_REG && name.back() == '_') {
                copies.push_back(path + "/" + entry->d_name);
            }
        }
    }
    return copies;
}

// The copies whose file the list does not name.
std::vector<std::string> Unlisted(const std::string& dataPath, const std::vector<std::string>& copies,
                                  const ListedPieces& files) {
    if (copies.empty()) return {};
    std::unordered_set<std::string_view> named;
    for (const auto& piece : files)
        for (const ListedFile& file : piece) named.insert(file.path);
    const fs::path root(dataPath);
    std::vector<std::string> unlisted;
    for (const auto& copy : copies) {
        const std::string relative = fs::path(copy).lexically_relative(root).generic_string();
        if (relative.empty() || relative.back() != '_') continue;
        const std::string_view listed(relative);
        if (named.count(listed) || named.count(listed.substr(0, listed.size() - 1))) continue;
        unlisted.push_back(copy);
    }
    return unlisted;
}

std::vector<ListedFile> ToListedFiles(std::vector<FileListEntry> entries, const std::string& dataPath) {
    std::vector<ListedFile> files(entries.size());
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].local = dataPath + "/" + entries[i].path;
        files[i].path = std::move(entries[i].path);
        files[i].digest = std::move(entries[i].md5);
    }
    return files;
}

// `text` cut into about `count` slices of whole lines.
std::vector<std::string_view> Slices(std::string_view text, size_t count) {
    std::vector<std::string_view> slices;
    size_t start = 0;
    for (size_t k = 1; k <= count && start < text.size(); ++k) {
        size_t end = k == count ? text.size() : std::max(start, text.size() * k / count);
        end = end >= text.size() ? text.size() : text.find('\n', end);
        end = end == std::string_view::npos ? text.size() : end + 1;
        slices.push_back(text.substr(start, end - start));
        start = end;
    }
    return slices;
}

// A slice as the list reads it, with the hashes of its paths, when every line of it is a blank or
// an entry and no path repeats in it; nullopt otherwise, as messages about lines need the line
// numbers of the whole list.
struct SliceReading {
    std::vector<ListedFile> files;
    std::vector<size_t> hashes;
};

std::optional<SliceReading> ReadCleanSlice(std::string_view slice, const std::string& dataPath, const ListRule& rule) {
    engine::Result<FileListReading> reading = ContentLayout::ReadFileList(slice, rule);
    if (!reading || !reading->refused.empty()) return std::nullopt;
    SliceReading read;
    read.hashes.reserve(reading->entries.size());
    for (const auto& entry : reading->entries) read.hashes.push_back(std::hash<std::string>()(entry.path));
    read.files = ToListedFiles(std::move(reading->entries), dataPath);
    return read;
}

// The slices one after the other, as the whole list reads, when each is clean and no path is in
// two of them; nullopt otherwise. Equal hashes count as the same path: two paths that only share
// a hash cost a reading of the whole list, never a wrong answer.
std::optional<ListedPieces> JoinSlices(std::vector<std::optional<SliceReading>>& slices) {
    std::vector<size_t> hashes;
    for (const auto& slice : slices) {
        if (!slice) return std::nullopt;
        hashes.insert(hashes.end(), slice->hashes.begin(), slice->hashes.end());
    }
    std::sort(hashes.begin(), hashes.end());
    if (std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end()) return std::nullopt;
    ListedPieces pieces;
    for (auto& slice : slices) pieces.push_back(std::move(slice->files));
    return pieces;
}

} // namespace

engine::Task<ServerList> ReadServerList(std::shared_ptr<const std::string> text, std::string dataPath,
                                        std::string app, std::string localList, ListRule rule) {
    // The list is read in slices, one per worker, at line boundaries, while other workers take
    // its digest, read the local list and walk the folders.
    struct Shared {
        std::shared_ptr<const std::string> text;
        std::string dataPath, app, localList;
        ListRule rule = ListRule::Anywhere();
        std::vector<std::string_view> slices;
        std::vector<std::optional<SliceReading>> read;  // nullopt: the slice needs the whole list
        ServerList out;
    };
    auto shared = std::make_shared<Shared>();
    shared->text = std::move(text);
    shared->dataPath = std::move(dataPath);
    shared->app = std::move(app);
    shared->localList = std::move(localList);
    shared->rule = std::move(rule);
    shared->out.dataPath = shared->dataPath;
    shared->slices = Slices(*shared->text, std::min<size_t>(UsableCores(), kMaxSlices));
    shared->read.resize(shared->slices.size());

    std::vector<WorkerJob> jobs;
    // The longest first: walking a large app's folders takes as long as a slice or two.
    jobs.emplace_back([shared](const WorkerStop&) { shared->out.copies = FindCopies(shared->dataPath, shared->app); });
    for (size_t slice = 0; slice < shared->slices.size(); ++slice) {
        jobs.emplace_back([shared, slice](const WorkerStop&) {
            shared->read[slice] = ReadCleanSlice(shared->slices[slice], shared->dataPath, shared->rule);
        });
    }
    jobs.emplace_back([shared](const WorkerStop&) { shared->out.md5 = Md5OfText(*shared->text); });
    jobs.emplace_back([shared](const WorkerStop&) { shared->out.known = ReadKnownPaths(shared->localList, *shared->text); });
    co_await RunOnWorkers(std::move(jobs));

    std::vector<WorkerJob> merge;
    merge.emplace_back([shared](const WorkerStop&) {
        ServerList& out = shared->out;
        if (std::optional<ListedPieces> joined = JoinSlices(shared->read)) {
            out.files = std::move(*joined);
            return;
        }
        // A list with a line to refuse or a path listed twice: read whole, so that every message
        // names its line and a path repeated in two slices is caught.
        engine::Result<FileListReading> reading = ContentLayout::ReadFileList(*shared->text, shared->rule);
        if (!reading) {
            out.whole = reading.error();
            return;
        }
        out.refused = std::move(reading->refused);
        out.files.clear();
        out.files.push_back(ToListedFiles(std::move(reading->entries), shared->dataPath));
    });
    co_await RunOnWorkers(std::move(merge));
    co_return std::move(shared->out);
}

engine::Task<Survey> SurveyListedFiles(ServerList list) {
    struct Shared {
        ServerList list;
        std::vector<std::string> unlisted;
    };
    auto shared = std::make_shared<Shared>();
    shared->list = std::move(list);

    std::vector<WorkerJob> jobs;
    jobs.emplace_back([shared](const WorkerStop&) {
        shared->unlisted = Unlisted(shared->list.dataPath, shared->list.copies, shared->list.files);
    });
    for (size_t piece = 0; piece < shared->list.files.size(); ++piece) {
        for (size_t from = 0; from < shared->list.files[piece].size(); from += kChunk) {
            jobs.emplace_back([shared, piece, from](const WorkerStop&) {
                ServerList& read = shared->list;
                std::vector<ListedFile>& files = read.files[piece];
                OpenFolder folder;
                const size_t to = std::min(files.size(), from + kChunk);
                for (size_t i = from; i < to; ++i) LookUp(files[i], read.known, folder);
            });
        }
    }
    co_await RunOnWorkers(std::move(jobs));
    co_return Survey{std::move(shared->list.files), std::move(shared->unlisted)};
}

} // namespace hub
