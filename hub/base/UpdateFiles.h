#pragma once

#include "engine/base/Result.h"

#include <cstddef>
#include <string>
#include <vector>

namespace hub {

// File operations of the updaters on the persistent data folder. None throws: a failure comes
// back as an error whose message names the file, for the caller to log or act on.
class UpdateFiles {
public:
    static bool Exists(const std::string& path);
    static bool IsFile(const std::string& path);
    static bool IsDirectory(const std::string& path);

    // The names of the entries of `folder`, in no order; none when it cannot be read.
    static std::vector<std::string> Names(const std::string& folder);

    static engine::Result<std::string> ReadText(const std::string& path);
    // Writes to a temporary name in the same folder, then renames over `path`, so a reader (or a
    // start after a kill) sees either the old or the whole new file, never a part.
    static engine::Status WriteTextAtomically(const std::string& path, const std::string& text);
    static engine::Status WriteBytesAtomically(const std::string& path, const void* data, size_t size);
    // Copies `from` to `to` through a temporary name, replacing `to` whole.
    static engine::Status CopyAtomically(const std::string& from, const std::string& to);
    // Renames `from` over `to` in one step (an existing `to` is replaced atomically).
    static engine::Status Replace(const std::string& from, const std::string& to);

    // Remove a file / a folder tree if present; ok when nothing is left.
    static engine::Status RemoveFile(const std::string& path);
    static engine::Status RemoveTree(const std::string& path);
    static engine::Status CreateParentFolder(const std::string& path);
    static engine::Result<long long> Size(const std::string& path);

    // Whether `name` is one of the temporary names the writes above use ("x.tmp<pid>-<n>").
    static bool IsTemporaryName(const std::string& name);
    // Deletes, anywhere under `folder`, the temporary files that writes of an earlier process
    // left when it was killed: those of another process id, and those of this id that are older
    // than this process (a killed process's id comes round again). Links are not followed.
    // Returns how many were deleted; one that cannot be deleted is an error, after the others.
    static engine::Result<size_t> RemoveStaleTemporaries(const std::string& folder);
};

} // namespace hub
