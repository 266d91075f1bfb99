#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace services {

// A metadata image of a code module: the manifest of the symbols the module takes from one base
// library it links, made when the module is built (cmake/code-module-bytes.sh), so a module built
// against other base libraries than the running ones is told apart by library before it is
// loaded. The text:
//
//   hubkit-symbol-manifest 1
//   image libc
//   memcpy@GLIBC_2.14 libc.so.6
//   _Unwind_Resume@GCC_3.0 libgcc_s.so.1
//
// after the two header lines, one line per symbol: its name (with "@" and its version when it has
// one) and the library that defined it at build time; every line ends in a line feed.
//
// The whole text is checked before anything is looked up, and a part that breaks a rule makes it
// NotAManifest: the format is a number (one other than 1 is UnknownFormatVersion); the image name
// is made like a library name; each symbol line has exactly one space, between symbol and library;
// a name of 1 to kManifestMaxNameBytes of [A-Za-z0-9_.$]; after an "@" (at most one), a version
// of 1 to kManifestMaxVersionBytes of [A-Za-z0-9_.] starting with a letter; a library file name
// (never a path) of 1 to kManifestMaxLibraryBytes of [A-Za-z0-9_.+-]; at most kManifestMaxSymbols
// symbol lines.
inline constexpr size_t kManifestMaxNameBytes = 4096;
inline constexpr size_t kManifestMaxVersionBytes = 64;
inline constexpr size_t kManifestMaxLibraryBytes = 255;
inline constexpr size_t kManifestMaxSymbols = 100000;

// How a manifest is held against the running process. Superset: every listed symbol must be
// defined somewhere in the process (the process may define more); where it is defined does not
// matter. It is the one mode there is.
enum class MetadataMode { Superset = 1 };

enum class MetadataResult {
    Ok = 0,
    NotAManifest,          // the header is missing or a line is not a well-formed symbol line
    UnknownFormatVersion,  // a manifest of a later format
    OtherImage,            // the manifest of another image than the one asked for
    MissingSymbols,        // the process lacks at least one listed symbol
};

const char* MetadataModeName(MetadataMode mode);      // "Superset"
const char* MetadataResultName(MetadataResult result);  // "Ok", "MissingSymbols", ...

struct MetadataCheck {
    MetadataResult result = MetadataResult::Ok;
    std::vector<std::string> missing;  // the missing symbols (with their library), for the log
};

// Checks the manifest `text` of the image `image` against the running process (the symbols
// visible to dlsym(RTLD_DEFAULT, ...)).
MetadataCheck CheckSymbolManifest(const std::string& image, std::string_view text, MetadataMode mode);

} // namespace services
