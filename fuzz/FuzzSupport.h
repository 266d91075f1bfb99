#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Shared by the harnesses: each is one LLVMFuzzerTestOneInput over one parser of outside input.
// A harness aborts only where the parser broke a promise it makes (a file outside its folder, a
// value that does not read back); crashes, sanitizer reports, hangs and running out of memory
// are caught by libFuzzer itself.
namespace fuzz {

// Keeps the engine log off stderr (listeners still run), so a run prints only what libFuzzer says.
void QuietLog();

std::string Text(const uint8_t* data, size_t size);

// A folder of this process's own under the temporary folder, made empty on first use.
const std::filesystem::path& Scratch();

// Aborts with a message when a promise is broken.
void Require(bool holds, const char* what);

} // namespace fuzz
