/*
 * Reads, writes, copies, renames and deletes files for the updaters, turning failures of the file
 * system into returned values instead of exceptions. Writing and copying share one path: make the
 * parent folder, fill a temporary file next to the target, then rename it over the target. A
 * failure before the rename leaves the old target as it was. The only state kept between calls is
 * the counter behind the temporary names.
 */
#include "hub/update/UpdateFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hub {
namespace {

// A temporary name beside `path` that no other writer of this process or another uses.
std::string TemporaryBeside(const std::string& path) {
    // The process id separates processes and the atomic counter separates threads and calls: in
    // process 812 the first name for "a/list" is "a/list.tmp812-0", the next ends in "-1".
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

engine::Error IoError(std::string message) { return engine::Fail(std::move(message), engine::ErrorKind::Io); }

} // namespace

bool UpdateFiles::Exists(const std::string& path) {
    // The error code overload does not throw; a path that cannot be examined counts as absent.
    // Links are followed, so one with no target is absent too.
    std::error_code ec;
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

engine::Result<std::string> UpdateFiles::ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Taken before the message is built, as those calls may change errno.
        int code = errno;
        return engine::Fail("cannot open \"" + path + "\": " + std::strerror(code),
                            code == ENOENT ? engine::ErrorKind::NotFound : engine::ErrorKind::Io);
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail bit on `text`, not on `in`, so it reads as an empty string and
    // not as an error.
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
        // Pushes buffered bytes out so that the test below sees a failed write; the closing brace
        // then closes the file before the rename.
        out.flush();
        if (!out) {
            // A temporary file left behind is never read: its name is unique to this write.
            (void)RemoveFile(temporary);
            return IoError("cannot write \"" + temporary + "\"");
        }
    }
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
    // Works within one file system only, which temporary names in the target's own folder ensure.
    fs::rename(from, to, ec);
    if (ec) return IoError("cannot rename \"" + from + "\" to \"" + to + "\": " + ec.message());
    return {};
}

engine::Status UpdateFiles::RemoveFile(const std::string& path) {
    std::error_code ec, probe;
    fs::remove(path, ec);
    // What remains decides, not `ec`: a path that was already absent is a success.
    if (fs::exists(path, probe)) return IoError("cannot remove \"" + path + "\": " + ec.message());
    return {};
}

engine::Status UpdateFiles::RemoveTree(const std::string& path) {
    std::error_code ec, probe;
    fs::remove_all(path, ec);
    if (fs::exists(path, probe)) return IoError("cannot remove \"" + path + "\": " + ec.message());
    return {};
}

engine::Status UpdateFiles::CreateParentFolder(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    // A bare name such as "list.txt" has no parent to create.
    if (parent.empty()) return {};
    std::error_code ec, probe;
    fs::create_directories(parent, ec);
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

} // namespace hub
