/*
 * Converts a content statement between its fields and JSON text, and compares bytes or files with
 * the digest and size it names. Parse reads the text under the limits of Envelope::ParseJson,
 * checks the header members, then passes the maps of named files through ReadItems, which hands
 * each entry to ReadItem. Json writes the same members back, so what it writes for a valid
 * statement can be parsed again. No signature is looked at here: ContentTrust::Check opens the
 * envelope first and parses the payload afterwards. CheckSigned and CheckSignedFile then hold
 * content against a SignedItem.
 */
#include "hub/trust/ContentStatement.h"
#include "hub/base/KnownDigests.h"
#include "engine/base/FileDescriptor.h"

#include "hub/trust/Envelope.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/AppName.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace hub {
namespace {

using engine::ErrorKind;
using engine::Fail;

// Lets a unique_ptr own the OpenSSL context, so that the early returns in Sha256OfFile free it
// too.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Writes the high four bits of each byte first, so the byte 0xAF becomes "af". The digits must
// stay lower case: digests are compared as text, and IsSha256Hex admits no upper case.
std::string Hex(const unsigned char* digest, unsigned length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// Upper-case digits are refused rather than converted, because such a digest would never equal the
// text Hex makes from the same bytes.
bool IsSha256Hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

nlohmann::json ItemJson(const SignedItem& item) { return {{"sha256", item.sha256}, {"size", item.size}}; }

// `what` begins the error message, so the caller can say which entry is at fault. Members other
// than "sha256" and "size" are ignored.
engine::Result<SignedItem> ReadItem(const nlohmann::json& json, const std::string& what) {
    auto sha = json.is_object() ? json.find("sha256") : json.end();
    auto size = json.is_object() ? json.find("size") : json.end();
    if (!json.is_object() || sha == json.end() || !sha->is_string() || !IsSha256Hex(sha->get<std::string>()))
        return Fail(what + " has no \"sha256\" of 64 lower-case hex digits", ErrorKind::Invalid);
    // A value such as 4096.0 is a floating-point number in JSON and is refused. One above
    // INT64_MAX, such as 9223372036854775808, is held as unsigned and would turn negative in an
    // int64_t, so it is refused as well.
    if (size == json.end() || !size->is_number_integer() || size->get<int64_t>() < 0 ||
        (size->is_number_unsigned() && size->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
        return Fail(what + " has no \"size\" of 0 or more bytes", ErrorKind::Invalid);
    return SignedItem{sha->get<std::string>(), size->get<int64_t>()};
}

// A missing member yields an empty map, which is how a statement without "patches" reads. A member
// that is there but is no object, or holds one bad name or entry, fails the whole read; no partial
// map is returned.
engine::Result<std::map<std::string, SignedItem>> ReadItems(const nlohmann::json& json, const char* member,
                                                             bool paths) {
    std::map<std::string, SignedItem> out;
    auto it = json.find(member);
    if (it == json.end()) return out;
    if (!it->is_object()) return Fail(std::string("\"") + member + "\" is not an object", ErrorKind::Invalid);
    for (const auto& [name, value] : it->items()) {
        // The conditional spans both lines: with `paths` the name must be a listable path, without
        // it a relative path that also has no slash. So "a/b.zip" is refused as a package name
        // even where it would do as a path.
        const bool fine = paths ? ContentLayout::IsListablePath(name) : ContentLayout::IsSafeRelativePath(name) &&
                                                                            name.find('/') == std::string::npos;
        // The name comes from the input, so at most 80 characters of it go into the message.
        if (!fine) return Fail(std::string("\"") + member + "\" names \"" + name.substr(0, 80) + "\"", ErrorKind::Invalid);
        HUBKIT_TRY_ASSIGN(auto item, ReadItem(value, std::string("\"") + member + "\" entry \"" + name + "\""));
        out.emplace(name, std::move(item));
    }
    return out;
}

} // namespace

std::string ContentStatement::FileName(const std::string& app) { return ContentLayout::FileListName(app) + ".sig"; }

// Drops the part of a second: 1999 ms gives "1970-01-01T00:00:01Z". An expiry with milliseconds
// therefore comes back from Json and Parse rounded down to its second.
std::string ContentStatement::TimeText(int64_t epochMs) {
    std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

engine::Result<int64_t> ContentStatement::ParseTime(std::string_view text) {
    // Exactly "YYYY-MM-DDTHH:MM:SSZ", every field digits: no signs, spaces or shorter fields,
    // and a real day of a real month, so each time has one text and reads back to it.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    auto invalid = [&] {
        return Fail("\"" + std::string(text.substr(0, 40)) + "\" is not a UTC time as 2030-01-31T00:00:00Z",
                    ErrorKind::Invalid);
    };
    // The length is compared first, so the indexing below stays inside `text`.
    // "2030-1-31T00:00:00Z" already fails here, being one character short.
    if (text.size() != kShape.size()) return invalid();
    // A 'd' in the shape stands for one digit; the other characters must appear as they are,
    // including the capital T and Z.
    for (size_t i = 0; i < kShape.size(); ++i)
        if (kShape[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != kShape[i]) return invalid();
    // Needs no checks of its own, since the loop above has proved these positions to be digits.
    // For "2030-01-31T00:00:00Z", number(5, 2) reads "01" and gives 1.
    auto number = [&](size_t at, size_t digits) {
        int value = 0;
        for (size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2028 are leap years, 2100 is not, so 2028-02-29 passes and 2100-02-29 is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested before it indexes kDays, which keeps the index within 0 to 11. A second
    // of 60 is refused, so a leap second cannot be written.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) ||
        hour > 23 || minute > 59 || second > 59)
        return invalid();
    // A tm counts years from 1900 and months from 0, hence the two subtractions: January 2030 is
    // stored as 130 and 0.
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm takes the fields as UTC, where mktime would apply the device's time zone and shift
    // the expiry. "1970-01-02T00:00:00Z" gives 86400000.
    return static_cast<int64_t>(timegm(&utc)) * 1000;
}

// The result depends on the field values alone: the library keeps object members sorted by key, so
// equal statements give the same bytes whatever order the members are added in.
std::string ContentStatement::Json() const {
    // Starting from object() makes an empty map come out as {}. A default json value would be
    // written as null, which ReadItems refuses.
    nlohmann::json files_ = nlohmann::json::object(), packages_ = nlohmann::json::object(),
                   descriptions_ = nlohmann::json::object();
    for (const auto& [name, item] : files) files_[name] = ItemJson(item);
    for (const auto& [name, item] : packages) packages_[name] = ItemJson(item);
    for (const auto& [name, item] : descriptions) descriptions_[name] = ItemJson(item);
    nlohmann::json json = {{"format", kFormat},
                           {"formatVersion", 1},
                           {"app", app},
                           {"platform", platform},
                           {"channel", channel},
                           {"folder", folder},
                           {"contentVersion", contentVersion},
                           {"expires", TimeText(expiresMs)},
                           {"list", ItemJson(list)},
                           {"files", std::move(files_)},
                           {"packages", std::move(packages_)},
                           {"descriptions", std::move(descriptions_)}};
    // Only a folder that offers patches names them, so a statement without is the same bytes as
    // before patches were known.
    if (!patches.empty()) {
        nlohmann::json patches_ = nlohmann::json::object();
        for (const auto& [name, item] : patches) patches_[name] = ItemJson(item);
        json["patches"] = std::move(patches_);
    }
    return json.dump(1) + "\n";
}

// Checks form and ranges and stops at the first fault. Whether the statement fits the app, folder
// and time at hand is left to ContentTrust::Check.
engine::Result<ContentStatement> ContentStatement::Parse(std::string_view text) {
    auto parsed = Envelope::ParseJson(text);
    if (!parsed || !parsed->is_object()) return Fail("the statement is not a JSON object", ErrorKind::Invalid);
    const nlohmann::json& json = *parsed;
    // A missing member and one of the wrong type both become empty text, which the platform,
    // channel and expiry checks below refuse.
    auto string = [&](const char* name) -> std::string {
        auto it = json.find(name);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Gives -1 for a member that is missing, not an integer or above INT64_MAX; the checks below
    // ask for at least 1, so they refuse it. The parser holds 3 as unsigned, which takes the
    // second branch, and -5 as signed, which takes the first.
    auto whole = [&](const char* name) -> int64_t {
        auto it = json.find(name);
        return it != json.end() && it->is_number_integer() && !it->is_number_unsigned() ? it->get<int64_t>()
               : it != json.end() && it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)
                   ? static_cast<int64_t>(it->get<uint64_t>())
                   : -1;
    };
    if (string("format") != kFormat || whole("formatVersion") != 1)
        return Fail("the statement is not format \"hubkit-content\" version 1", ErrorKind::Invalid);
    ContentStatement out;
    out.app = string("app");
    out.platform = string("platform");
    out.channel = string("channel");
    if (!IsValidAppName(out.app)) return Fail("the statement's \"app\" is not an app name", ErrorKind::Invalid);
    if (out.platform != "android" && out.platform != "ios")
        return Fail("the statement's \"platform\" is neither android nor ios", ErrorKind::Invalid);
    if (out.channel != "test" && out.channel != "production")
        return Fail("the statement's \"channel\" is neither test nor production", ErrorKind::Invalid);
    // Kept in 64 bits until its range is checked: 4294967297 cut to 32 bits first would pass as
    // folder 1.
    const int64_t folder = whole("folder");
    if (folder < 1 || folder > INT32_MAX) return Fail("the statement's \"folder\" is not a version folder", ErrorKind::Invalid);
    out.folder = static_cast<int>(folder);
    out.contentVersion = whole("contentVersion");
    if (out.contentVersion < 1) return Fail("the statement's \"contentVersion\" is not 1 or more", ErrorKind::Invalid);
    auto expires = ParseTime(string("expires"));
    if (!expires) return Fail("the statement's \"expires\": " + expires.message(), ErrorKind::Invalid);
    out.expiresMs = *expires;
    auto list = json.find("list");
    // Unlike the maps below, "list" must be there. The error is wrapped in a Result so that both
    // branches of the conditional have one type.
    HUBKIT_TRY_ASSIGN(auto listItem, list == json.end() ? engine::Result<SignedItem>(Fail("the statement names no \"list\"", ErrorKind::Invalid))
                                       : ReadItem(*list, "the statement's \"list\""));
    out.list = listItem;
    // Files and patches are named by path; packages and descriptions are plain file names, hence
    // the differing last argument.
    auto files = ReadItems(json, "files", true);
    if (!files) return files.error();
    auto packages = ReadItems(json, "packages", false);
    if (!packages) return packages.error();
    auto descriptions = ReadItems(json, "descriptions", false);
    if (!descriptions) return descriptions.error();
    auto patches = ReadItems(json, "patches", true);
    if (!patches) return patches.error();
    out.patches = std::move(*patches);
    out.files = std::move(*files);
    out.packages = std::move(*packages);
    out.descriptions = std::move(*descriptions);
    return out;
}

// Gives empty text when hashing fails. That cannot equal the 64 digits of an item from Parse, so
// CheckSigned then refuses the bytes.
std::string Sha256Of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return Hex(digest, length);
}

// The size is the count of bytes read, not one asked from the file system, so digest and size
// describe the same bytes.
engine::Result<SignedItem> Sha256OfFile(const std::string& path) {
    engine::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return Fail("cannot open " + path + ": " + engine::ErrnoText(), errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return Fail("SHA-256 is not available", ErrorKind::Other);
    // Reads go through one 64 KiB buffer, so memory use does not grow with the file.
    std::string buffer(1 << 16, '\0');
    int64_t size = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal before it delivered anything is repeated; no bytes are
        // lost or hashed twice.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return engine::FailErrno("cannot read " + path, ErrorKind::Io);
        // End of file. An empty file arrives here at once and yields size 0 with the digest of no
        // bytes.
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
        size += got;
    }
    fd.Reset();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return SignedItem{Hex(digest, length), size};
}

// Compares the size first, so bytes of the wrong length are refused without being hashed: 4095
// bytes against a signed 4096 never reach the digest.
engine::Status CheckSigned(std::string_view what, std::string_view bytes, const SignedItem& item) {
    if (static_cast<int64_t>(bytes.size()) != item.size)
        return Fail(std::string(what) + " is " + std::to_string(bytes.size()) + " bytes, signed " +
                        std::to_string(item.size),
                    ErrorKind::Refused);
    if (Sha256Of(bytes) != item.sha256) return Fail(std::string(what) + " does not match its signed sha256", ErrorKind::Refused);
    return {};
}

engine::Status CheckSignedFile(const std::string& path, const SignedItem& item) {
    // A file this process downloaded whole, still as it was written, is checked with the SHA-256
    // its download took; any other is read.
    SignedItem got;
    // A record without a digest is not enough; the file is then read as if there were no record.
    if (std::optional<KnownDigest> known = KnownDigests::Find(path); known && !known->sha256.empty()) {
        got.sha256 = known->sha256;
        got.size = known->size;
    } else {
        // A file that cannot be opened or read returns that error, NotFound or Io, and not
        // Refused, which stands for content that differs from what was signed.
        HUBKIT_TRY_ASSIGN(got, Sha256OfFile(path));
    }
    if (got.size != item.size)
        return Fail(path + " is " + std::to_string(got.size) + " bytes, signed " + std::to_string(item.size),
                    ErrorKind::Refused);
    if (got.sha256 != item.sha256) return Fail(path + " does not match its signed sha256", ErrorKind::Refused);
    return {};
}

} // namespace hub
