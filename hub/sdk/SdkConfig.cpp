/*
 * Turns the text of the ads configuration into an SdkConfig, tells whether two configurations
 * differ, and derives download URLs and cache file names from the links inside. Parsing is all or
 * nothing: each section is read into its own local value, and the first bad field ends the read
 * with an error that names its place in the file. The comparison works on parsed values, so key
 * order or white space in the JSON makes no difference. The URL and file name helpers are pure
 * string functions that never touch the network or the disk.
 */
#include "hub/sdk/SdkConfig.h"

#include "engine/assets/BoundedJson.h"
#include "hub/core/OperatorSettings.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace hub {
namespace {

using engine::ErrorKind;
using engine::Fail;
using nlohmann::json;

// Builds the comma-separated form that RemoteStruct uses for id lists: {"a", "b"} gives "a,b", and
// an empty list gives "".
std::string Join(const std::vector<std::string>& ids) {
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    return joined;
}

// Field readers: absent keys keep the member; a present key of another type fails the file.
struct Reader {
    // Only a reference, so the parsed document has to outlive the reader; the values it hands out
    // are copies and may outlive both.
    const json& object;
    std::string where;
    // Holds the first failure only. Once it is set, later reads do nothing, so a caller can list
    // its fields in a row and test this once at the end.
    std::string error;

    void Text(const char* key, std::string& out) {
        auto it = object.find(key);
        if (it == object.end() || !error.empty()) return;
        // A JSON null counts as present and is no string, so it fails here instead of being
        // treated like a missing key.
        if (it->is_string())
            out = it->get<std::string>();
        else
            error = where + "." + key + " is not a string";
    }
    void Int(const char* key, std::int32_t& out) {
        auto it = object.find(key);
        if (it == object.end() || !error.empty()) return;
        // The range is tested at 64 bits before the narrowing cast: 3000000000 is above 2147483647
        // and is reported, where a bare cast would give a wrong number. A value written as 10.0 is
        // a floating-point number in JSON terms and fails too.
        if (it->is_number_integer() && it->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
            it->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max())
            out = static_cast<std::int32_t>(it->get<std::int64_t>());
        else
            error = where + "." + key + " is not a 32-bit whole number";
    }
};

engine::Result<RemoteStruct> ReadRemote(const json& value) {
    if (!value.is_object()) return Fail("\"remote_config\" is not an object", ErrorKind::Invalid);
    // Starts from the member initializers, so a section without "BANNER_TIMER" keeps 10. The
    // values of Defaults() play no part here.
    RemoteStruct r;
    Reader read{value, "remote_config", {}};
    read.Text("ADMOB_APP_ID", r.ADMOB_APP_ID);
    read.Text("APP_IDS", r.APP_IDS);
    read.Text("MOPUB_AD_UNIT_ID", r.MOPUB_AD_UNIT_ID);
    read.Text("PHONE_BANNER_IDS", r.PHONE_BANNER_IDS);
    read.Text("PAD_BANNER_IDS", r.PAD_BANNER_IDS);
    read.Text("PHONE_REWARDED_IDS", r.PHONE_REWARDED_IDS);
    read.Text("PAD_REWARDED_IDS", r.PAD_REWARDED_IDS);
    read.Text("PHONE_INTERSTITIAL_CROSS_IDS", r.PHONE_INTERSTITIAL_CROSS_IDS);
    read.Text("PAD_INTERSTITIAL_CROSS_IDS", r.PAD_INTERSTITIAL_CROSS_IDS);
    read.Int("BANNER_TIMER", r.BANNER_TIMER);
    read.Int("INTERSTITIAL_REWARDED_TIMER", r.INTERSTITIAL_REWARDED_TIMER);
    if (!read.error.empty()) return Fail(read.error, ErrorKind::Invalid);
    return r;
}

// The "apps" list of a wrapper object; absent wrapper or list: empty.
engine::Result<std::vector<const json*>> Apps(const json& doc, const char* key) {
    // The pointers lead into the document passed in, which must stay alive and unchanged while the
    // list is in use. ParseSdkConfig keeps it as a local until every section is read.
    std::vector<const json*> apps;
    auto wrapper = doc.find(key);
    if (wrapper == doc.end()) return apps;
    if (!wrapper->is_object()) return Fail(std::string("\"") + key + "\" is not an object", ErrorKind::Invalid);
    auto list = wrapper->find("apps");
    if (list == wrapper->end()) return apps;
    if (!list->is_array()) return Fail(std::string("\"") + key + "\".apps is not a list", ErrorKind::Invalid);
    for (const auto& app : *list) {
        if (!app.is_object()) return Fail(std::string("an entry of \"") + key + "\".apps is not an object", ErrorKind::Invalid);
        apps.push_back(&app);
    }
    return apps;
}

engine::Result<std::vector<MoregameStruct>> ReadMoregames(const json& doc) {
    HUBKIT_TRY_ASSIGN(auto apps, Apps(doc, "more_games"));
    std::vector<MoregameStruct> list;
    for (const json* app : apps) {
        MoregameStruct m;
        // The list grows by one for each entry that succeeds and the first failure returns, so its
        // size is also the index of the current entry: a bad icon in the third one is reported as
        // "more_games.apps[2].icon is not a string".
        Reader read{*app, "more_games.apps[" + std::to_string(list.size()) + "]", {}};
        read.Text("app_type", m.app_type);
        read.Text("store_id", m.store_id);
        read.Text("pt", m.pt);
        read.Text("bundle_app_install_num", m.bundle_app_install_num);
        read.Text("icon_name", m.icon_name);
        read.Text("deeplink", m.deeplink);
        read.Text("icon", m.icon);
        if (!read.error.empty()) return Fail(read.error, ErrorKind::Invalid);
        list.push_back(std::move(m));
    }
    return list;
}

// Serves the phone and the tablet section alike; the key chooses the section and also begins the
// error text, as in "vitial_tablet.apps[0].rank".
engine::Result<std::vector<VitialStruct>> ReadVitials(const json& doc, const char* key) {
    HUBKIT_TRY_ASSIGN(auto apps, Apps(doc, key));
    std::vector<VitialStruct> list;
    for (const json* app : apps) {
        VitialStruct v;
        Reader read{*app, std::string(key) + ".apps[" + std::to_string(list.size()) + "]", {}};
        read.Text("video_click_url", v.video_click_url);
        read.Text("image_click_url", v.image_click_url);
        read.Text("store_id", v.store_id);
        read.Text("format", v.format);
        read.Text("icon_download_url", v.icon_download_url);
        read.Text("gif_download_url", v.gif_download_url);
        read.Int("rank", v.rank);
        read.Text("gif_click_url", v.gif_click_url);
        read.Int("frequency", v.frequency);
        read.Text("image_download_url", v.image_download_url);
        read.Text("type", v.type);
        read.Text("deeplink", v.deeplink);
        read.Text("video_download_url", v.video_download_url);
        read.Text("pre_order", v.pre_order);
        read.Text("app_name", v.app_name);
        if (!read.error.empty()) return Fail(read.error, ErrorKind::Invalid);
        list.push_back(std::move(v));
    }
    return list;
}

bool SameRemote(const RemoteStruct& a, const RemoteStruct& b) {
    return a.ADMOB_APP_ID == b.ADMOB_APP_ID && a.APP_IDS == b.APP_IDS && a.PHONE_BANNER_IDS == b.PHONE_BANNER_IDS &&
           a.PHONE_REWARDED_IDS == b.PHONE_REWARDED_IDS &&
           a.PHONE_INTERSTITIAL_CROSS_IDS == b.PHONE_INTERSTITIAL_CROSS_IDS &&
           a.PAD_REWARDED_IDS == b.PAD_REWARDED_IDS && a.PAD_INTERSTITIAL_CROSS_IDS == b.PAD_INTERSTITIAL_CROSS_IDS &&
           a.PAD_BANNER_IDS == b.PAD_BANNER_IDS && a.BANNER_TIMER == b.BANNER_TIMER &&
           a.INTERSTITIAL_REWARDED_TIMER == b.INTERSTITIAL_REWARDED_TIMER;
}

// Covers the fields read from the file; the loaded sprite and the install flag are run-time state,
// and comparing them would report a change where the file has none.
bool SameMoregame(const MoregameStruct& a, const MoregameStruct& b) {
    return a.app_type == b.app_type && a.store_id == b.store_id && a.pt == b.pt &&
           a.bundle_app_install_num == b.bundle_app_install_num && a.icon_name == b.icon_name &&
           a.deeplink == b.deeplink && a.icon == b.icon;
}

// Leaves out the run-time members such as the file names, the exist flags and leftFrequency. A
// cached entry that has been in use would otherwise differ from a freshly parsed one each time.
bool SameVitial(const VitialStruct& a, const VitialStruct& b) {
    return a.video_click_url == b.video_click_url && a.image_click_url == b.image_click_url &&
           a.store_id == b.store_id && a.format == b.format && a.icon_download_url == b.icon_download_url &&
           a.gif_download_url == b.gif_download_url && a.rank == b.rank && a.gif_click_url == b.gif_click_url &&
           a.frequency == b.frequency && a.image_download_url == b.image_download_url && a.type == b.type &&
           a.deeplink == b.deeplink && a.video_download_url == b.video_download_url && a.pre_order == b.pre_order &&
           a.app_name == b.app_name;
}

// Compares position by position, so the same entries in another order count as a change. For house
// interstitials the order matters, because the remaining quota is stored under the list index.
template <class T, class Same>
bool SameList(const std::vector<T>& a, const std::vector<T>& b, Same same) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

} // namespace

// Phones and tablets get the same lists, since the app settings make no such distinction. What is
// not assigned keeps its initial value, including both timers.
RemoteStruct RemoteStruct::Defaults() {
    const auto& settings = OperatorSettings::Get();
    RemoteStruct r;
    r.ADMOB_APP_ID = settings.adsAppId;
    r.PHONE_REWARDED_IDS = r.PAD_REWARDED_IDS = Join(settings.adsRewardedIds);
    r.PHONE_INTERSTITIAL_CROSS_IDS = r.PAD_INTERSTITIAL_CROSS_IDS = Join(settings.adsInterstitialIds);
    return r;
}

engine::Result<SdkConfig> ParseSdkConfig(std::string_view text) {
    auto parsed = engine::ParseBoundedJson(text, engine::ContentLimits::Get());
    if (!parsed) return Fail("not JSON: " + parsed.message(), ErrorKind::Invalid);
    const json& doc = *parsed;
    if (!doc.is_object()) return Fail("not a JSON object", ErrorKind::Invalid);
    // An object with none of the keys (an error document a server sends with 200) is no
    // configuration: taken as one, it would empty every list.
    if (!doc.contains("remote_config") && !doc.contains("more_games") && !doc.contains("vitial_phone") &&
        !doc.contains("vitial_tablet"))
        return Fail("none of \"remote_config\", \"more_games\", \"vitial_phone\", \"vitial_tablet\"",
                    ErrorKind::Invalid);
    SdkConfig config;
    // A missing section leaves the optional empty, which lets a caller tell "not configured" from
    // a section that is present but has no keys.
    if (auto it = doc.find("remote_config"); it != doc.end()) {
        HUBKIT_TRY_ASSIGN(auto remote, ReadRemote(*it));
        config.remote_config = std::move(remote);
    }
    HUBKIT_TRY_ASSIGN(auto moregames, ReadMoregames(doc));
    config.more_games = std::move(moregames);
    HUBKIT_TRY_ASSIGN(auto phone, ReadVitials(doc, "vitial_phone"));
    config.vitial_phone = std::move(phone);
    HUBKIT_TRY_ASSIGN(auto tablet, ReadVitials(doc, "vitial_tablet"));
    config.vitial_tablet = std::move(tablet);
    return config;
}

bool ConfigChanged(const SdkConfig& cached, const SdkConfig& fresh, bool tablet) {
    // Stands in for a missing section on either side: no "remote_config" equals one that holds
    // just the initial values, such as a BANNER_TIMER of 10.
    const RemoteStruct none;
    if (!SameRemote(cached.remote_config.value_or(none), fresh.remote_config.value_or(none))) return true;
    if (!SameList(cached.more_games, fresh.more_games, SameMoregame)) return true;
    // Only the list of this device class is looked at, so an update that touches just the tablet
    // list is no change on a phone.
    return !SameList(cached.vitials(tablet), fresh.vitials(tablet), SameVitial);
}

bool IsPlainFileName(const std::string& name) {
    // A std::string can carry a NUL, which JSON can write as an escape; a C file function would
    // stop there and open another name than the one checked.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string ResolveUrl(const std::string& base, const std::string& reference) {
    if (base.empty() || reference.empty() || reference.find("://") != std::string::npos) return reference;
    const size_t scheme = base.find("://");
    // Where the path starts: after the host of a URL; at once for a local path.
    const size_t authorityEnd = scheme == std::string::npos ? 0 : base.find('/', scheme + 3);
    if (scheme != std::string::npos && authorityEnd == std::string::npos) return base + "/" + reference;
    if (reference.front() == '/') return scheme == std::string::npos ? reference : base.substr(0, authorityEnd) + reference;

    // The query of the base is cut off first, as a "/" in it would be mistaken for the end of the
    // folder. Without a query the length is far too large, and substr stops at the end of the
    // string.
    const std::string basePath = base.substr(authorityEnd, base.find_first_of("?#") - authorityEnd);
    const size_t tail = reference.find_first_of("?#");
    const std::string joined = basePath.substr(0, basePath.rfind('/') + 1) + reference.substr(0, tail);
    std::vector<std::string> segments;
    size_t start = 0;
    for (;;) {
        const size_t slash = joined.find('/', start);
        std::string segment = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        if (segment == "..") {
            // A single empty segment is the leading "/" of the path and must stay, so
            // "/../../a.png" folds to "/a.png" and does not lose its root.
            if (!segments.empty() && !(segments.size() == 1 && segments[0].empty())) segments.pop_back();
            // A reference that ends in ".." or "." names a folder; the empty segment keeps the
            // closing slash, so "/cfg/v1/.." becomes "/cfg/".
            if (last) segments.emplace_back();
        } else if (segment == ".") {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(std::move(segment));
        }
        if (last) break;
        start = slash + 1;
    }
    std::string path;
    for (size_t i = 0; i < segments.size(); ++i) path += (i ? "/" : "") + segments[i];
    // The query or fragment of the reference was kept out of the folding, since dots and slashes
    // in it are not path segments, and is put back unchanged.
    return base.substr(0, authorityEnd) + path + (tail == std::string::npos ? "" : reference.substr(tail));
}

std::string CacheFileName(const std::string& url) {
    // Cutting the query before looking for the last "/" matters: "x/a.png?from=b/c" would
    // otherwise give "c". A URL that ends in "/" leaves an empty name, which the check below turns
    // into "".
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return IsPlainFileName(name) ? name : "";
}

} // namespace hub
