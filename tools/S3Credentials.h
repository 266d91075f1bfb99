#pragma once

#include "engine/base/Result.h"

#include <functional>
#include <map>
#include <string>

namespace tools {

// The keys a request to an object store is signed with. `secretAccessKey` and `sessionToken` are
// never printed: messages name `source` (where the keys were found) and the key id at most.
struct S3Credentials {
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string sessionToken;  // temporary credentials only; sent as x-amz-security-token
    std::string source;        // "the environment" or "profile NAME of FILE"
};

// An INI file as the shared credentials file is written: "[section]" lines, "key = value" lines,
// "#" and ";" comment lines. Section and key names are kept as written, without the spaces around
// them; a line that is none of these is an error naming its number.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;
engine::Result<IniSections> ParseIni(const std::string& text);

// Where the keys come from, in the order other tools of object stores look: AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN) from the environment; else the profile
// AWS_PROFILE (default "default") of the credentials file, AWS_SHARED_CREDENTIALS_FILE or
// $HOME/.aws/credentials. `environment` reads a variable (nullptr when it is not set), so tests
// need not change the process's own. No keys found is an error saying where it looked.
using EnvironmentReader = std::function<const char*(const char* name)>;
engine::Result<S3Credentials> FindS3Credentials(const EnvironmentReader& environment);

} // namespace tools
