#pragma once

#include <cstdint>

// What a run-time code module and the loader agree on. A module is a shared library built against
// libhubkit (cmake/CodeModule.cmake) that exports one C function, named by
// HUBKIT_MODULE_INFO_SYMBOL, telling which version of this agreement it was built for, its name
// and its version. Its components and button handlers register themselves while it loads
// (HUBKIT_REGISTER_COMPONENT, HUBKIT_REGISTER_ACTION); nothing else of it is called by name.

extern "C" {

struct HubkitModuleInfo {
    uint32_t abiVersion;  // HUBKIT_MODULE_ABI_VERSION of the headers it was built with
    const char* name;     // e.g. "MainApp"; one module of a name is loaded per process
    const char* version;  // free text, for the log
};

typedef HubkitModuleInfo (*HubkitModuleInfoFunction)();
}

// Raised whenever a change to libhubkit's headers breaks modules built against the older ones
// (a changed class layout, a removed or changed function); the loader refuses a module built for
// another value.
#define HUBKIT_MODULE_ABI_VERSION 1u

#define HUBKIT_MODULE_INFO_SYMBOL "hubkit_module_info"

// The same name and version as data in the library's bytes, for tools that must know them
// without running the module (`hubkit publish` signs them into the code trailer): the marker
// below, then the name and the version, each ending in a NUL.
#define HUBKIT_MODULE_NOTE_MARKER "\x7fHKMODULE1"

// Defines the module's info function, once per module:
//   HUBKIT_CODE_MODULE("MainApp", "1.0.0");
#define HUBKIT_CODE_MODULE(Name, Version)                                            \
    extern "C" __attribute__((visibility("default"))) HubkitModuleInfo hubkit_module_info() { \
        return HubkitModuleInfo{HUBKIT_MODULE_ABI_VERSION, Name, Version};           \
    }                                                                                \
    __attribute__((used, section(".hubkit_module"))) static const char hubkit_module_note[] = \
        HUBKIT_MODULE_NOTE_MARKER "\0" Name "\0" Version;                           \
    static_assert(true, "")
