#pragma once

#include <string_view>

namespace hub {

// An app's name becomes folder and file names in the data folder and on the content server
// ("<name>.txt", "<name>/", "<name>bytes.zip"), so it is held to characters that cannot step out
// of a folder or change what a path means: ASCII letters, digits, "_" and "-", at least one.
// Publishing, the name in an app folder's "app.json" and the sub-app lists of the configuration
// all use this one rule.
bool IsValidAppName(std::string_view name);

// The rule in words, for error messages.
inline constexpr const char* kAppNameRule = "an app name is made of letters, digits, \"_\" and \"-\"";

} // namespace hub
