#pragma once

#include "engine/core/Result.h"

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
    // Asked once the module has told its name and version, before the load counts: an error
    // refuses the module (its registrations are taken back), e.g. when it is not the module its
    // signature names.
    std::function<engine::Status(const LoadedModule&)> accept;
};

// Loads a code module (a shared library, see ModuleAbi.h) from bytes in memory: the very bytes
// given are copied into a sealed memfd and dlopen'ed from /proc/self/fd/N, so nothing can change
// them between a check and the load. Where a memfd cannot be made executable (no memfd, no
// /proc, a policy that forbids executing it), they are written to a file created exclusively
// (mode 0700) in the cache folder, loaded from there and deleted at once.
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
