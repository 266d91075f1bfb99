/*
 * Resolves a signing key pair by trying two sources in turn and returning the first complete one:
 * variables read through the injected reader, then one profile of an INI file that is read whole
 * and parsed into nested maps. The sources are not mixed, so a lone key id from the environment is
 * overwritten by the profile's values. The error kind tells the failures apart: NotFound for an
 * absent file or profile, Io for a failed read, Invalid for malformed text or an incomplete
 * profile.
 */
#include "tools/S3Credentials.h"

#include "engine/platform/ByteBuffer.h"

#include <cstdlib>
#include <filesystem>

namespace tools {
namespace {

// Carriage return counts as space, so files with CRLF line ends parse alike. Blank text must
// return early, since substr would throw on npos.
std::string Trimmed(const std::string& text) {
    const char* space = " \t\r";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// An unset variable and one set to nothing look the same to callers.
std::string Variable(const EnvironmentReader& environment, const char* name) {
    const char* value = environment(name);
    return value ? value : "";
}

} // namespace

engine::Result<IniSections> ParseIni(const std::string& text) {
    IniSections sections;
    std::string section;
    bool inSection = false;
    size_t start = 0;
    // The bound is inclusive so that a last line without a newline is read too. For "a\n" (size 2)
    // start goes 0, 2, 3: the second pass sees an empty line and the third ends the loop.
    for (int number = 1; start <= text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return engine::Fail("line " + std::to_string(number) + ": a section without \"]\"", engine::ErrorKind::Invalid);
            section = Trimmed(line.substr(1, line.size() - 2));
            inSection = true;
            // Creates the section even if no keys follow, so an empty profile is reported as
            // lacking keys, not as missing. A repeated header adds to the same section.
            sections[section];
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos || !inSection)
            return engine::Fail("line " + std::to_string(number) + (inSection ? ": not \"key = value\"" : ": a value before any [section]"),
                                engine::ErrorKind::Invalid);
        // Only the first "=" splits, so "k = ab==" keeps "ab==" as its value. A repeated key takes
        // the last value.
        sections[section][Trimmed(line.substr(0, equals))] = Trimmed(line.substr(equals + 1));
    }
    return sections;
}

engine::Result<S3Credentials> FindS3Credentials(const EnvironmentReader& environment) {
    S3Credentials found;
    found.accessKeyId = Variable(environment, "AWS_ACCESS_KEY_ID");
    found.secretAccessKey = Variable(environment, "AWS_SECRET_ACCESS_KEY");
    if (!found.accessKeyId.empty() && !found.secretAccessKey.empty()) {
        found.sessionToken = Variable(environment, "AWS_SESSION_TOKEN");
        found.source = "the environment";
        return found;
    }

    std::string file = Variable(environment, "AWS_SHARED_CREDENTIALS_FILE");
    if (file.empty()) {
        const std::string home = Variable(environment, "HOME");
        if (!home.empty()) file = home + "/.aws/credentials";
    }
    std::string profile = Variable(environment, "AWS_PROFILE");
    if (profile.empty()) profile = "default";
    const std::string looked = "no credentials: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set";
    if (file.empty()) return engine::Fail(looked + ", and HOME is not set to find ~/.aws/credentials", engine::ErrorKind::NotFound);
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be checked counts as absent.
    if (!std::filesystem::exists(file, ec))
        return engine::Fail(looked + ", and there is no " + file, engine::ErrorKind::NotFound);
    auto bytes = engine::ByteBuffer::ReadFile(file);
    if (!bytes) return engine::Fail("cannot read " + file + ": " + bytes.message(), engine::ErrorKind::Io);
    auto sections = ParseIni(std::string(bytes->view()));
    if (!sections) return engine::Fail(file + ": " + sections.message(), engine::ErrorKind::Invalid);
    auto it = sections->find(profile);
    if (it == sections->end())
        return engine::Fail(looked + ", and " + file + " has no profile [" + profile + "]", engine::ErrorKind::NotFound);
    auto value = [&](const char* key) {
        auto entry = it->second.find(key);
        return entry == it->second.end() ? std::string() : entry->second;
    };
    found.accessKeyId = value("aws_access_key_id");
    found.secretAccessKey = value("aws_secret_access_key");
    found.sessionToken = value("aws_session_token");
    found.source = "profile " + profile + " of " + file;
    // The session token is not required, as long-lived keys have none.
    if (found.accessKeyId.empty() || found.secretAccessKey.empty())
        return engine::Fail("profile [" + profile + "] of " + file + " lacks aws_access_key_id or aws_secret_access_key",
                            engine::ErrorKind::Invalid);
    return found;
}

} // namespace tools
