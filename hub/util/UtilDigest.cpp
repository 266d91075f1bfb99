#include "hub/util/Util.h"

#include "engine/base/FileDescriptor.h"
#include "engine/base/Log.h"
#include "hub/base/FileDigests.h"
#include "engine/base/Log.h"
#include "hub/base/FileDigests.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace hub {

std::string Util::md5(const std::string& source) { return Md5OfText(source); }

std::string Util::md5file(const std::string& file) {
    // The open is checked here so that its failure reaches the caller as a file-system error;
    // hashing itself (large sequential reads) is the file-digest code the updater uses too.
    // Nothing is written, so the file is opened for reading only.
    engine::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::filesystem::filesystem_error("md5file", file, std::error_code(errno, std::generic_category()));
    struct stat info {};
    bool directory = ::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode);
    fd.Reset();
    if (directory) throw std::filesystem::filesystem_error("md5file", file, std::make_error_code(std::errc::is_a_directory));
    FileDigest digest = Md5OfFile(file);
    if (!digest) {
        engine::Log::Info("md5file() fail, error:" + digest.message());
        return "";
    }
    return *digest;
}

} // namespace hub
