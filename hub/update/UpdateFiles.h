#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace hub {

// File operations of the updaters on the persistent data folder. None throws: a failure is
// logged by the caller from the returned value.
class UpdateFiles {
public:
    static bool Exists(const std::string& path);
    static bool IsFile(const std::string& path);
    static bool IsDirectory(const std::string& path);

    static std::optional<std::string> ReadText(const std::string& path);
    // Writes to a temporary name in the same folder, then renames over `path`, so a reader (or a
    // start after a kill) sees either the old or the whole new file, never a part.
    static bool WriteTextAtomically(const std::string& path, const std::string& text, std::string* error = nullptr);
    static bool WriteBytesAtomically(const std::string& path, const void* data, size_t size, std::string* error = nullptr);
    // Copies `from` to `to` through a temporary name, replacing `to` whole.
    static bool CopyAtomically(const std::string& from, const std::string& to, std::string* error = nullptr);
    // Renames `from` over `to` in one step (an existing `to` is replaced atomically).
    static bool Replace(const std::string& from, const std::string& to, std::string* error = nullptr);

    // Remove a file / a folder tree if present; true when nothing is left.
    static bool RemoveFile(const std::string& path);
    static bool RemoveTree(const std::string& path);
    static bool CreateParentFolder(const std::string& path);
    static std::optional<long long> Size(const std::string& path);
};

} // namespace hub
