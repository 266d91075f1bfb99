#pragma once

#include "engine/core/Result.h"

#include <string>
#include <vector>

namespace hub {

// MD5 digests of files as 32 lower-case hexadecimal digits, the form the file lists and package
// descriptions carry; an error says why a file could not be read.
using FileDigest = engine::Result<std::string>;

// One file, on the calling thread.
FileDigest Md5OfFile(const std::string& path);

// Many files at once: the work is spread over up to `threads` worker threads (0 = one per core),
// and the call returns when every file is done. Results are in the order of `paths`. The workers
// only read files; callers log the errors afterwards on their own thread.
std::vector<FileDigest> Md5OfFiles(const std::vector<std::string>& paths, unsigned threads = 0);

// MD5 of a text's bytes.
std::string Md5OfText(const std::string& text);

} // namespace hub
