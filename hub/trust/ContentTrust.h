#pragma once

#include "engine/base/Result.h"
#include "hub/trust/ContentStatement.h"
#include "services/codeloader/CodeSignature.h"

#include <string>
#include <string_view>

namespace hub {

// Which statement a fetch expects: the app, and the platform, channel and version folder this
// hub reads.
struct ContentRole {
    std::string app;
    std::string platform;
    std::string channel;
    int folder = 0;
    // "android/test/mainapp": what the content version is counted per.
    std::string VersionKey() const { return platform + "/" + channel + "/" + app; }
    std::string Text() const;
};

// The hub's trust in downloaded content, with the app's public keys ("codeModulePublicKey", and
// "codeModulePublicKeys" while a key is rotated): without a key everything loads as it comes,
// with one warning per start; with one, lists, descriptions, packages, files and code must be
// what a signed statement names. Main thread.
class ContentTrust {
public:
    // Whether the app sets a key at all (either setting, even one that does not read: then
    // nothing is accepted rather than everything).
    static bool Required();
    // The keys of both settings; an error names the setting that does not read.
    static engine::Result<services::CodeKeyRing> Keys();
    // Once per start, when no key is set: the one line that says nothing is verified.
    static void WarnUnverified();

    // The statement `text` as fetched for `role`, when its signature is by a key of the app, it
    // is the statement of that very role, its content version is not below the highest accepted
    // before on this device, and it has not expired longer than "metadataExpiryGraceDays" ago
    // (on the wall clock). The version it carries is then recorded as accepted. Otherwise why
    // not, one sentence for the log (ErrorKind::Refused, or Invalid when it does not read).
    static engine::Result<ContentStatement> Accept(std::string_view text, const ContentRole& role);
    // The same checks but the version's, without recording anything (for `hubkit verify`).
    static engine::Result<ContentStatement> Check(std::string_view text, const ContentRole& role,
                                                  const services::CodeKeyRing& keys, int64_t nowMs, double graceDays);

    // The role this hub reads for `app` in version folder `folder`.
    static ContentRole RoleFor(const std::string& app, int folder);
};

} // namespace hub
