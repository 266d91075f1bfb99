#include "services/codeloader/CodeLoader.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/base/FileDescriptor.h"
#include "services/codeloader/ModuleAbi.h"

#include <dlfcn.h>
#include <openssl/sha.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U  // Linux 6.3: ask for an executable memfd where memfd_noexec is in force
#endif

namespace services {
namespace {

using engine::ErrorKind;
using engine::Fail;

std::mutex loadedMutex;

// The digests of every module file this process has mapped, whether or not its load went on to
// succeed: a library stays mapped for good once opened, and mapping the same file again through
// a new path would run its static initialisers a second time.
std::set<std::string>& MappedFiles() {
    static std::set<std::string> mapped;
    return mapped;
}

std::string DigestOf(std::span<const uint8_t> bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::set<std::string>& LoadedNames() {
    static std::set<std::string> names;
    return names;
}

using Fd = engine::FileDescriptor;

engine::Status WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return engine::FailErrno("cannot write the module's copy", ErrorKind::Io);
        done += static_cast<size_t>(wrote);
    }
    return {};
}

// A sealed memfd holding `bytes` that may be mapped for execution; an error when this process
// cannot have one, so the caller goes the file way.
engine::Result<Fd> ExecutableMemfd(std::span<const uint8_t> bytes, const std::string& label) {
    // The name only shows in /proc/self/maps; the kernel takes at most 249 bytes.
    const std::string name = ("hubkit-module-" + label).substr(0, 200);
    int raw = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (raw < 0 && errno == EINVAL) raw = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (raw < 0) return engine::FailErrno("memfd_create", ErrorKind::Io);
    Fd fd(raw);
    HUBKIT_TRY(WriteAll(fd.get(), bytes));
    // Sealed, the bytes can neither be changed nor grow nor shrink, by anyone holding the fd.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return engine::FailErrno("cannot seal the memfd", ErrorKind::Io);
    // A memfd that the system will not map executable fails here rather than inside dlopen,
    // where the reason would be lost among a bad library's.
    const size_t probe = std::min<size_t>(bytes.size(), static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    if (probe > 0) {
        void* mapped = ::mmap(nullptr, probe, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd.get(), 0);
        if (mapped == MAP_FAILED) return engine::FailErrno("the memfd cannot be executed", ErrorKind::Refused);
        ::munmap(mapped, probe);
    }
    if (::access(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), R_OK) != 0)
        return engine::FailErrno("/proc/self/fd is not there", ErrorKind::NotFound);
    return fd;
}

// The folder of the module copies inside the cache folder: made by this process with mode 0700,
// and refused when it is a link, belongs to another user or is open to others, since whoever can
// rename its entries could put other bytes under a copy's name. Kept open, so that the copy is
// made in the folder that was checked.
engine::Result<Fd> PrivateFolder(const std::string& cacheFolder) {
    if (cacheFolder.empty()) return Fail("no cache folder for the module's copy", ErrorKind::NotFound);
    std::error_code ec;
    std::filesystem::create_directories(cacheFolder, ec);
    const std::string path = cacheFolder + "/hubkit-code";
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return engine::FailErrno("cannot create " + path, ErrorKind::Io);
    Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return engine::FailErrno("cannot open " + path + " as a folder (a link is not followed)", ErrorKind::Refused);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return engine::FailErrno("cannot read " + path, ErrorKind::Io);
    if (info.st_uid != ::geteuid())
        return Fail(path + " belongs to user " + std::to_string(info.st_uid) + ", not to this process's user " +
                        std::to_string(::geteuid()) + "; the module's copy is not made there",
                    ErrorKind::Refused);
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return Fail(path + " has mode " + mode + ", open to others; it must be 0700 for the module's copy",
                    ErrorKind::Refused);
    }
    return folder;
}

// A copy of the bytes in the private folder, created exclusively (readable and executable by us
// alone), with the descriptor it was written through.
struct Copy {
    Fd folder;
    Fd file;
    std::string name;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

engine::Result<Copy> ExclusiveCopy(std::span<const uint8_t> bytes, const std::string& cacheFolder) {
    auto folder = PrivateFolder(cacheFolder);
    if (!folder) return folder.error();
    Copy copy;
    copy.folder = std::move(*folder);
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        copy.name = "hubkit-module-" + std::to_string(random()) + ".so";
        copy.path = cacheFolder + "/hubkit-code/" + copy.name;
        int raw = ::openat(copy.folder.get(), copy.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (raw < 0 && errno == EEXIST) continue;
        if (raw < 0) return engine::FailErrno("cannot create " + copy.path, ErrorKind::Io);
        copy.file = Fd(raw);
        struct stat info {};
        engine::Status written = WriteAll(copy.file.get(), bytes);
        if (written && ::fstat(copy.file.get(), &info) != 0) written = engine::FailErrno("cannot read " + copy.path, ErrorKind::Io);
        if (!written) {
            ::unlinkat(copy.folder.get(), copy.name.c_str(), 0);
            return written.error();
        }
        copy.device = info.st_dev;
        copy.inode = info.st_ino;
        return copy;
    }
    return Fail("cannot find a free file name in " + cacheFolder + "/hubkit-code", ErrorKind::Io);
}

// Whether `path` names the copy itself (not a link, nor another file put in its place).
bool NamesCopy(const std::string& path, const Copy& copy) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == copy.device &&
           info.st_ino == copy.inode;
}

engine::Result<void*> Open(const std::string& path) {
    dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return Fail(std::string("dlopen: ") + (reason ? reason : "unknown error"), ErrorKind::Invalid);
    }
    return handle;
}

} // namespace

bool CodeLoader::IsLoaded(const std::string& name) {
    std::lock_guard lock(loadedMutex);
    return LoadedNames().count(name) > 0;
}

engine::Result<LoadedModule> CodeLoader::Load(std::span<const uint8_t> bytes, const CodeLoadOptions& options) {
    LoadedModule loaded;
    // Everything the library's static initialisers register lands in this scope; leaving this
    // function without Commit takes it back.
    const std::string digest = DigestOf(bytes);
    {
        std::lock_guard lock(loadedMutex);
        if (MappedFiles().count(digest))
            return Fail("this module file was mapped once in this process already, and is never mapped again "
                        "(a new start loads it)",
                        ErrorKind::Refused);
    }
    engine::RegistrationScope scope("code module " + options.label);
    engine::Result<void*> handle = Fail("not loaded");
    engine::Result<Fd> memfd = options.allowMemfd ? ExecutableMemfd(bytes, options.label)
                                                  : engine::Result<Fd>(Fail("memfd not used", ErrorKind::Refused));
    if (memfd) {
        loaded.via = "memfd";
        handle = Open("/proc/self/fd/" + std::to_string(memfd->get()));
        // The dynamic loader knows a library by the path it was opened from, and takes a later
        // dlopen of the same path for the same library. The fd of an opened library stays open
        // for good (the library is never closed either), so its number, and the path, are never
        // used again for other bytes.
        if (handle) memfd->release();
    } else {
        auto copy = ExclusiveCopy(bytes, options.cacheFolder);
        if (!copy) return Fail("no memfd (" + memfd.message() + ") and no copy: " + copy.message(), copy.kind());
        loaded.via = "a file in the cache folder";
        const std::string byFd = "/proc/self/fd/" + std::to_string(copy->file.get());
        if (options.allowProcFd && ::access(byFd.c_str(), R_OK) == 0) {
            // The name goes before the load: from then on nothing in the folder leads to the
            // bytes, and the descriptor leads to nothing else. Like a memfd's, the descriptor of
            // an opened library stays open for good, so its /proc path never names other bytes.
            ::unlinkat(copy->folder.get(), copy->name.c_str(), 0);
            if (options.beforeOpen) options.beforeOpen(copy->path);
            handle = Open(byFd);
            if (handle) copy->file.release();
        } else {
            if (options.beforeOpen) options.beforeOpen(copy->path);
            if (!NamesCopy(copy->path, *copy)) {
                handle = Fail(copy->path + " is no longer the copy that was written; it is not loaded", ErrorKind::Refused);
            } else {
                handle = Open(copy->path);
                // Only the owner of the private folder can swap its entries; a copy that is not
                // the one written by now is refused all the same.
                if (handle && !NamesCopy(copy->path, *copy))
                    handle = Fail(copy->path + " was replaced while it was loaded", ErrorKind::Refused);
            }
            ::unlinkat(copy->folder.get(), copy->name.c_str(), 0);
        }
    }
    if (!handle) return handle.error();
    {
        std::lock_guard lock(loadedMutex);
        MappedFiles().insert(digest);
    }

    dlerror();
    auto info = reinterpret_cast<HubkitModuleInfoFunction>(::dlsym(*handle, HUBKIT_MODULE_INFO_SYMBOL));
    if (!info) return Fail("the library has no " HUBKIT_MODULE_INFO_SYMBOL " function", ErrorKind::Invalid);
    const HubkitModuleInfo about = info();
    if (about.abiVersion != HUBKIT_MODULE_ABI_VERSION)
        return Fail("it was built for module ABI version " + std::to_string(about.abiVersion) +
                        "; this hub loads version " + std::to_string(HUBKIT_MODULE_ABI_VERSION),
                    ErrorKind::Refused);
    loaded.name = about.name ? about.name : "";
    loaded.version = about.version ? about.version : "";
    if (loaded.name.empty()) return Fail("the module's info has no name", ErrorKind::Invalid);
    if (options.accept)
        HUBKIT_TRY(options.accept(loaded));
    {
        std::lock_guard lock(loadedMutex);
        if (!LoadedNames().insert(loaded.name).second)
            return Fail("a module named \"" + loaded.name + "\" is loaded already", ErrorKind::Refused);
    }
    scope.Commit();
    return loaded;
}

} // namespace services
