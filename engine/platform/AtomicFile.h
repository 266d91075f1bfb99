#pragma once

#include "engine/base/Result.h"

#include <string>

namespace engine {

// Replaces `path` (a file in `folder`, which is created when missing) by `data` so that a
// reader, or a restart after a kill, sees either the old file or the new one, never a mix: the
// data is made durable under a temporary name in the same folder before the rename, and the
// folder is synced so the rename itself is durable. One writer per path at a time.
[[nodiscard]] Status WriteFileAtomically(const std::string& folder, const std::string& path, const std::string& data);

} // namespace engine
