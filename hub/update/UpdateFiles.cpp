#include "hub/update/UpdateFiles.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hub {
namespace {

// A temporary name beside `path` that no other writer of this process or another uses.
std::string TemporaryBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

} // namespace

bool UpdateFiles::Exists(const std::string& path) {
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

std::optional<std::string> UpdateFiles::ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

bool UpdateFiles::WriteTextAtomically(const std::string& path, const std::string& text, std::string* error) {
    return WriteBytesAtomically(path, text.data(), text.size(), error);
}

bool UpdateFiles::WriteBytesAtomically(const std::string& path, const void* data, size_t size, std::string* error) {
    CreateParentFolder(path);
    std::string temporary = TemporaryBeside(path);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            SetError(error, "cannot write \"" + temporary + "\"");
            RemoveFile(temporary);
            return false;
        }
    }
    if (!Replace(temporary, path, error)) {
        RemoveFile(temporary);
        return false;
    }
    return true;
}

bool UpdateFiles::CopyAtomically(const std::string& from, const std::string& to, std::string* error) {
    CreateParentFolder(to);
    std::string temporary = TemporaryBeside(to);
    std::error_code ec;
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        SetError(error, "cannot copy \"" + from + "\": " + ec.message());
        RemoveFile(temporary);
        return false;
    }
    if (!Replace(temporary, to, error)) {
        RemoveFile(temporary);
        return false;
    }
    return true;
}

bool UpdateFiles::Replace(const std::string& from, const std::string& to, std::string* error) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        SetError(error, "cannot rename \"" + from + "\" to \"" + to + "\": " + ec.message());
        return false;
    }
    return true;
}

bool UpdateFiles::RemoveFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !fs::exists(path, ec);
}

bool UpdateFiles::RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !fs::exists(path, ec);
}

bool UpdateFiles::CreateParentFolder(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    return fs::is_directory(parent, ec);
}

std::optional<long long> UpdateFiles::Size(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<long long>(size);
}

} // namespace hub
