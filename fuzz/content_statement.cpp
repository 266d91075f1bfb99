// Signed statements as the hub fetches them ("<app>.txt.sig"): the envelope opened against a
// fixed key ring and checked for a fixed role and time, the statement inside read on its own,
// and the input taken as a statement's JSON that the trusted key signed.
#include "fuzz/FuzzSupport.h"
#include "fuzz/TrustFuzzKey.h"
#include "hub/trust/ContentStatement.h"
#include "hub/trust/ContentTrust.h"
#include "hub/trust/Envelope.h"
#include "hub/base/ContentLayout.h"

#include <nlohmann/json.hpp>

namespace {

using hub::ContentStatement;
using hub::Envelope;

const hub::ContentRole kRole{"mainapp", "android", "test", 1};
// Before the seeds' expiry: they are signed for 30 days from the day they were made.
const int64_t kNowMs = ContentStatement::ParseTime("2025-06-01T00:00:00Z").value();
constexpr double kGraceDays = 7;

bool FineItem(const hub::SignedItem& item) {
    if (item.size < 0 || item.sha256.size() != 64) return false;
    for (char c : item.sha256)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// What Parse promises of every statement it returns.
void RequireInBounds(const ContentStatement& statement) {
    fuzz::Require(statement.folder >= 1 && statement.contentVersion >= 1, "folder and content version are 1 or more");
    fuzz::Require(statement.platform == "android" || statement.platform == "ios", "a known platform");
    fuzz::Require(statement.channel == "test" || statement.channel == "production", "a known channel");
    fuzz::Require(statement.expiresMs >= 0, "the expiry is not before 1970");
    fuzz::Require(ContentStatement::ParseTime(ContentStatement::TimeText(statement.expiresMs)).value_or(-1) ==
                      statement.expiresMs,
                  "the expiry writes and reads back");
    fuzz::Require(FineItem(statement.list), "the list's digest and size are in range");
    for (const auto& [path, item] : statement.files)
        fuzz::Require(FineItem(item) && hub::ContentLayout::IsSafeRelativePath(path), "a signed file stays in its folder");
    for (const auto* items : {&statement.packages, &statement.descriptions})
        for (const auto& [name, item] : *items)
            fuzz::Require(FineItem(item) && hub::ContentLayout::IsSafeRelativePath(name) &&
                              name.find('/') == std::string::npos,
                          "a signed package or description is a file of the version folder");
    auto again = ContentStatement::Parse(statement.Json());
    fuzz::Require(again && again->Json() == statement.Json(), "a statement writes and reads back unchanged");
}

// Ed25519 signs deterministically: an envelope that opens must carry the very signature the
// trusted key makes over its type and payload, byte for byte once decoded.
void RequireSignedByKey(const std::string& text, const std::string& payload) {
    const std::string message = Envelope::PreAuthEncoding(ContentStatement::kPayloadType, payload);
    auto expected = fuzz::TrustKey().SignMessage(
        {reinterpret_cast<const uint8_t*>(message.data()), message.size()});
    fuzz::Require(bool(expected), "the key signs");
    const std::string want(reinterpret_cast<const char*>(expected->data()), expected->size());
    const std::string id = services::KeyIdText(fuzz::TrustKey().publicKey().id());
    const auto json = nlohmann::json::parse(text, nullptr, false);
    bool found = false;
    for (const auto& entry : json.at("signatures"))
        if (entry.at("keyid") == id && Envelope::FromBase64(entry.at("sig").get<std::string>()).value_or("") == want)
            found = true;
    fuzz::Require(found, "only an envelope signed by the trusted key opens");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzz::QuietLog(), true);
    (void)quiet;
    const std::string text = fuzz::Text(data, size);

    // The input as the envelope a server sends.
    auto opened = Envelope::Open(text, ContentStatement::kPayloadType, fuzz::TrustRing());
    auto unchecked = Envelope::PayloadOf(text);
    if (opened) {
        fuzz::Require(unchecked && *unchecked == *opened, "the payload read unchecked is the one that verified");
        RequireSignedByKey(text, *opened);
    }
    auto checked = hub::ContentTrust::Check(text, kRole, fuzz::TrustRing(), kNowMs, kGraceDays);
    if (checked) {
        fuzz::Require(bool(opened), "only an envelope that opens passes the check");
        fuzz::Require(checked->app == kRole.app && checked->platform == kRole.platform &&
                          checked->channel == kRole.channel && checked->folder == kRole.folder,
                      "a checked statement is of the role asked for");
        RequireInBounds(*checked);
    }

    // The input as the statement inside an envelope.
    auto statement = ContentStatement::Parse(text);
    if (statement) RequireInBounds(*statement);

    // The input as a statement the trusted key signed: the check takes it exactly when it reads,
    // is of the role and has not expired past the grace.
    auto envelope = Envelope::Sign(ContentStatement::kPayloadType, text, {fuzz::TrustKey()});
    fuzz::Require(bool(envelope), "any payload can be signed");
    auto reopened = Envelope::Open(*envelope, ContentStatement::kPayloadType, fuzz::TrustRing());
    fuzz::Require(reopened && *reopened == text, "a signed payload opens as the bytes it was");
    auto accepted = hub::ContentTrust::Check(*envelope, kRole, fuzz::TrustRing(), kNowMs, kGraceDays);
    const bool shouldPass = statement && statement->app == kRole.app && statement->platform == kRole.platform &&
                            statement->channel == kRole.channel && statement->folder == kRole.folder &&
                            kNowMs <= statement->expiresMs + static_cast<int64_t>(kGraceDays * 86400000);
    fuzz::Require(bool(accepted) == shouldPass, "a signed statement passes exactly when it reads, fits and is current");
    return 0;
}
