#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace services {

struct LoadedModule {
    std::string name;
    std::string version;
    std::string via;  // "memfd", or "a file in the cache folder"
};

struct CodeLoadOptions {
    // Names the module in log lines and registration refusals, e.g. "mainapp_logic".
    std::string label;
    // Where a copy is written when a memfd cannot be executed; created when missing.
    std::string cacheFolder;
    // False skips the memfd and always uses the cache folder (tests of that way).
    bool allowMemfd = true;
    // False loads the cache folder's copy by its path even where /proc/self/fd is there (tests of
    // the way for systems without it).
    bool allowProcFd = true;
    // Called with the path the cache folder's copy was written to, after its bytes are written
    // and before it is opened (tests of what another process could do with that path meanwhile).
    std::function<void(const std::string&)> beforeOpen;
    // Asked once the module has told its name and version, before the load counts: an error
    // refuses the module (its registrations are taken back), e.g. when it is not the module its
    // signature names.
    std::function<engine::Status(const LoadedModule&)> accept;
};

// Loads a code module (a shared library, see ModuleAbi.h) from bytes in memory: the very bytes
// given are copied into a sealed memfd and dlopen'ed from /proc/self/fd/N, so nothing can change
// them between a check and the load. Where a memfd cannot be made executable (no memfd, no
// /proc, a policy that forbids executing it), they are written to a file created exclusively
// (mode 0700) in a private folder of the cache folder ("hubkit-code", mode 0700, this user's;
// one owned by someone else or open to others is refused), and loaded exactly as written: the
// file's name is removed before the load and the library is opened through the descriptor it
// was written through (/proc/self/fd/N), which no rename or replacement in the folder can
// redirect. Without /proc it is opened by its path, and refused unless that path still names the
// very file written, before the load and after it.
//
// While the library loads, its static initialisers register its components and button handlers
// inside a RegistrationScope: names the host registered are refused (logged), and a load that
// fails after that point (no info function, another ABI version, a module of that name loaded
// already) takes the module's registrations back. A library once opened is never closed, nor
// its memfd: its code may have handed out pointers the process still holds, and the memfd's
// /proc path must not name other bytes later. Main thread.
class CodeLoader {
public:
    static engine::Result<LoadedModule> Load(std::span<const uint8_t> bytes, const CodeLoadOptions& options);
    // Whether a module of this name (its info function's) was loaded in this process.
    static bool IsLoaded(const std::string& name);
};

} // namespace services
