/*
 * File helpers that turn failures into return values by using the error_code forms of
 * std::filesystem. Both atomic writers follow one path: make the parent folder, fill a uniquely
 * named temporary beside the target, then rename it over the target through Replace. When filling
 * or renaming fails, they try to remove the temporary and return the error. The temporary's name
 * carries the process id, which RemoveStaleTemporaries later parses back to tell leftovers from
 * writes still under way.
 */
#include "hub/base/UpdateFiles.h"
#include "engine/base/FileDescriptor.h"
#include "hub/base/UpdateFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hub {
namespace {

// TemporaryBeside writes this mark and TemporaryOwner looks for it; after a change, leftovers
// named with the old mark are no longer recognized.
constexpr const char* kTemporaryMark = ".tmp";

// When this process started, near enough: temporaries of this process id from before it are an
// earlier process's.
const fs::file_time_type kProcessStart = fs::file_time_type::clock::now();

// A temporary name beside `path` that no other writer of this process or another uses.
std::string TemporaryBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // The process id separates processes and the counter separates threads: process 812 writing
    // "a.json" first uses "a.json.tmp812-0". Staying in the target's folder matters because a
    // rename cannot cross file systems.
    return path + kTemporaryMark + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool AllDigits(std::string_view text) {
    // all_of is true for an empty range, so without the first test a name like "x.tmp-" would pass
    // as a temporary.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a temporary name, or nullopt for any other name.
std::optional<std::string> TemporaryOwner(const std::string& name) {
    // The last mark counts, and one at the very start is refused because no target name precedes
    // it. For "x.tmp812-3" the mark is at 1, the rest is "812-3" and the owner is "812";
    // "x.tmp812-3-4" fails, as "3-4" is not all digits.
    size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0) return std::nullopt;
    std::string_view rest = std::string_view(name).substr(mark + std::strlen(kTemporaryMark));
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !AllDigits(rest.substr(0, dash)) || !AllDigits(rest.substr(dash + 1)))
        return std::nullopt;
    return std::string(rest.substr(0, dash));
}

engine::Error IoError(std::string message) { return engine::Fail(std::move(message), engine::ErrorKind::Io); }

} // namespace

bool UpdateFiles::Exists(const std::string& path) {
    std::error_code ec;
    // An error, such as a parent folder that may not be searched, reads as false.
    return fs::exists(path, ec);
}

bool UpdateFiles::IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool UpdateFiles::IsDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::vector<std::string> UpdateFiles::Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error partway ends the loop and leaves the names gathered so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

engine::Result<std::string> UpdateFiles::ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, since building the message may change errno.
        int code = errno;
        return engine::Fail("cannot open \"" + path + "\": " + engine::ErrnoText(code),
                            code == ENOENT ? engine::ErrorKind::NotFound : engine::ErrorKind::Io);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return IoError("cannot read \"" + path + "\"");
    return text.str();
}

engine::Status UpdateFiles::WriteTextAtomically(const std::string& path, const std::string& text) {
    return WriteBytesAtomically(path, text.data(), text.size());
}

engine::Status UpdateFiles::WriteBytesAtomically(const std::string& path, const void* data, size_t size) {
    if (auto folder = CreateParentFolder(path); !folder) return folder;
    std::string temporary = TemporaryBeside(path);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Pushes buffered bytes out now, so that a full disk shows in the stream's state before
        // the rename. A failed open is caught by the same test, as writes to a failed stream do
        // nothing.
        out.flush();
        if (!out) {
            // A temporary file left behind is never read: its name is unique to this write.
            (void)RemoveFile(temporary);
            return IoError("cannot write \"" + temporary + "\"");
        }
    }
    // The block above has closed the stream by now, so the renamed file is complete. If the rename
    // fails, the old target is still in place.
    if (auto replaced = Replace(temporary, path); !replaced) {
        (void)RemoveFile(temporary);
        return replaced;
    }
    return {};
}

engine::Status UpdateFiles::CopyAtomically(const std::string& from, const std::string& to) {
    if (auto folder = CreateParentFolder(to); !folder) return folder;
    std::string temporary = TemporaryBeside(to);
    std::error_code ec;
    // Overwriting is allowed because an earlier process with the same id may have left a file of
    // this very name.
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        (void)RemoveFile(temporary);
        return IoError("cannot copy \"" + from + "\": " + ec.message());
    }
    if (auto replaced = Replace(temporary, to); !replaced) {
        (void)RemoveFile(temporary);
        return replaced;
    }
    return {};
}

engine::Status UpdateFiles::Replace(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return IoError("cannot rename \"" + from + "\" to \"" + to + "\": " + ec.message());
    return {};
}

engine::Status UpdateFiles::RemoveFile(const std::string& path) {
    std::error_code ec, probe;
    fs::remove(path, ec);
    // What remains decides the result, not `ec`: a path that was missing from the start counts as
    // removed.
    if (fs::exists(path, probe)) return IoError("cannot remove \"" + path + "\": " + ec.message());
    return {};
}

engine::Status UpdateFiles::RemoveTree(const std::string& path) {
    std::error_code ec, probe;
    // A failure here can leave the tree partly deleted.
    fs::remove_all(path, ec);
    if (fs::exists(path, probe)) return IoError("cannot remove \"" + path + "\": " + ec.message());
    return {};
}

engine::Status UpdateFiles::CreateParentFolder(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    // A bare name such as "a.json" has no parent part and needs no folder made.
    if (parent.empty()) return {};
    std::error_code ec, probe;
    fs::create_directories(parent, ec);
    // Checking the outcome accepts a folder that another thread made meanwhile, and rejects a
    // plain file standing in its place.
    if (!fs::is_directory(parent, probe))
        return IoError("cannot create the folder \"" + parent.string() + "\": " + ec.message());
    return {};
}

engine::Result<long long> UpdateFiles::Size(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return IoError("cannot read the size of \"" + path + "\": " + ec.message());
    return static_cast<long long>(size);
}

bool UpdateFiles::IsTemporaryName(const std::string& name) { return TemporaryOwner(name).has_value(); }

engine::Result<size_t> UpdateFiles::RemoveStaleTemporaries(const std::string& folder) {
    const std::string self = std::to_string(::getpid());
    // Paths are collected first and deleted after the walk, so the iterator never runs over a
    // folder being changed by this loop.
    std::vector<fs::path> stale;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code probe;
        // The link test is needed as well, because is_regular_file looks through a link to its
        // target.
        if (it->is_symlink(probe) || !it->is_regular_file(probe)) continue;
        std::optional<std::string> owner = TemporaryOwner(it->path().filename().string());
        if (!owner) continue;
        if (*owner == self) {
            auto written = it->last_write_time(probe);
            // A file of this id written since the start may belong to a write in progress on
            // another thread. One whose time cannot be read is kept too.
            if (probe || written >= kProcessStart) continue;
        }
        stale.push_back(it->path());
    }
    // A missing folder simply has nothing to clean and gives 0. Any other walk error returns
    // before a single file is deleted.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return IoError("cannot look through \"" + folder + "\": " + ec.message());
    engine::Status failed;
    for (const auto& path : stale) {
        // One failure does not stop the rest; the last one is what gets reported.
        if (auto removed = RemoveFile(path.string()); !removed) failed = removed;
    }
    if (!failed) return failed.error();
    return stale.size();
}

} // namespace hub
