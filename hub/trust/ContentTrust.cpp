/*
 * Decides whether a fetched statement holds for the role the hub expects. Accept collects the
 * app's keys, has Check test signature, form, role and expiry, and then compares the content
 * version with the one recorded on the device. The record is raised last, so a refused statement
 * does not move it. Check takes keys, time and grace as arguments and uses neither the settings
 * nor the store.
 */
#include "hub/trust/ContentTrust.h"

#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/time/WallClock.h"
#include "hub/core/OperatorSettings.h"
#include "hub/trust/Envelope.h"
#include "hub/trust/TrustStore.h"
#include "hub/base/AppConst.h"
#include "hub/base/ContentLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hub {
namespace {

// About a hundred years, or 3153600000000 ms, which still leaves plenty of room in an int64_t
// beside an expiry in the year 9999.
constexpr double kMaxGraceDays = 36500;

// %g leaves out needless zeros: 7 gives "7" and 0.5 gives "0.5".
std::string Days(double days) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", days);
    return text;
}

} // namespace

using engine::ErrorKind;
using engine::Fail;

std::string ContentRole::Text() const {
    return app + " in " + platform + "/" + channel + "/" + std::to_string(folder);
}

bool ContentTrust::Required() {
    const auto& settings = OperatorSettings::Get();
    return !settings.codeModulePublicKey.empty() || !settings.codeModulePublicKeys.empty();
}

// One key that does not read fails the whole ring instead of being left out. With neither setting
// filled the ring is empty, and Envelope::Open then refuses whatever it is given.
engine::Result<services::CodeKeyRing> ContentTrust::Keys() {
    const auto& settings = OperatorSettings::Get();
    services::CodeKeyRing ring;
    if (!settings.codeModulePublicKey.empty()) {
        auto key = services::CodePublicKey::FromBase64(settings.codeModulePublicKey);
        if (!key) return Fail("\"codeModulePublicKey\" is " + key.message(), ErrorKind::Invalid);
        ring.Add(*key);
    }
    for (const auto& text : settings.codeModulePublicKeys) {
        auto key = services::CodePublicKey::FromBase64(text);
        if (!key) return Fail("\"codeModulePublicKeys\" holds a key that is " + key.message(), ErrorKind::Invalid);
        ring.Add(*key);
    }
    return ring;
}

// The flag lives in the settings object and is set before logging, so later calls return early.
void ContentTrust::WarnUnverified() {
    auto& settings = OperatorSettings::Get();
    if (Required() || settings.unverifiedWarned) return;
    settings.unverifiedWarned = true;
    engine::Log::Warning(
        "trust: the app sets no \"codeModulePublicKey\"; file lists, packages and the code module load unverified");
}

// The caller picks app and folder; the platform comes from the running application and the channel
// from debug mode.
ContentRole ContentTrust::RoleFor(const std::string& app, int folder) {
    return ContentRole{app, ContentLayout::PlatformName(ContentLayout::PlatformFor(engine::Application::platform())),
                       ContentLayout::KindName(ContentLayout::KindFor(AppConst::DebugMode())), folder};
}

engine::Result<ContentStatement> ContentTrust::Check(std::string_view text, const ContentRole& role,
                                                     const services::CodeKeyRing& keys, int64_t nowMs,
                                                     double graceDays) {
    // The signature is verified before the payload is parsed as a statement, so
    // ContentStatement::Parse sees nothing unsigned here.
    HUBKIT_TRY_ASSIGN(auto payload, Envelope::Open(text, ContentStatement::kPayloadType, keys));
    HUBKIT_TRY_ASSIGN(auto statement, ContentStatement::Parse(payload));
    const ContentRole signedFor{statement.app, statement.platform, statement.channel, statement.folder};
    // VersionKey covers platform, channel and app but leaves out the folder, since versions are
    // counted across folders; the folder is therefore compared separately.
    if (signedFor.VersionKey() != role.VersionKey() || signedFor.folder != role.folder)
        return Fail("it is the statement of " + signedFor.Text() + ", not of " + role.Text(), ErrorKind::Refused);
    // The settings allow 0 to 36500 days; `hubkit verify` passes what its command line says.
    // Clamped, the sum below cannot overflow (an expiry is at most year 9999).
    const double days = std::isnan(graceDays) ? 0 : std::clamp(graceDays, 0.0, kMaxGraceDays);
    // Half a day of grace gives 43200000 ms.
    const int64_t graceMs = static_cast<int64_t>(std::llround(days * 86400.0 * 1000.0));
    // The last millisecond of the grace still passes.
    if (nowMs > statement.expiresMs + graceMs)
        return Fail("it expired on " + ContentStatement::TimeText(statement.expiresMs) + " (grace " +
                        Days(graceDays) + " days)",
                    ErrorKind::Refused);
    return statement;
}

engine::Result<ContentStatement> ContentTrust::Accept(std::string_view text, const ContentRole& role) {
    HUBKIT_TRY_ASSIGN(auto keys, Keys());
    HUBKIT_TRY_ASSIGN(auto statement, Check(text, role, keys, engine::WallClock::NowMs(), OperatorSettings::Get().metadataExpiryGraceDays));
    TrustStore store = TrustStore::Load(engine::Application::persistentDataPath());
    const int64_t known = store.ContentVersion(role.VersionKey());
    // An equal version passes, so the same statement can be fetched again: with 3 on record, 3 and
    // 4 are accepted and 2 is refused.
    if (statement.contentVersion < known)
        return Fail("its content version " + std::to_string(statement.contentVersion) + " is older than version " +
                        std::to_string(known) + ", accepted before (a rollback)",
                    ErrorKind::Refused);
    // A record that cannot be written only weakens the next check; the content is still good.
    if (auto raised = store.RaiseContentVersion(role.VersionKey(), statement.contentVersion); !raised)
        engine::Log::Error("trust: " + raised.message());
    return statement;
}

} // namespace hub
