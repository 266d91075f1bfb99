#pragma once

#include "engine/assets/Asset.h"
#include "engine/base/Result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

// The ads configuration "sdkconfig.json": the ad-unit settings, the promoted apps and the house
// interstitials for phones and tablets. Keys a record lacks keep their initial values.

// Ad-unit settings. An id is a platform name, "-" and the unit id; a list joins ids with ",".
struct RemoteStruct {
    std::string ADMOB_APP_ID;
    std::string APP_IDS;
    std::string MOPUB_AD_UNIT_ID;
    std::string PHONE_BANNER_IDS, PAD_BANNER_IDS;
    std::string PHONE_REWARDED_IDS, PAD_REWARDED_IDS;
    std::string PHONE_INTERSTITIAL_CROSS_IDS, PAD_INTERSTITIAL_CROSS_IDS;
    std::int32_t BANNER_TIMER = 10;
    std::int32_t INTERSTITIAL_REWARDED_TIMER = 5;  // seconds between retries of a failed load
    // The split lists for this device class, filled at run time.
    std::vector<std::string> interstitialId;
    std::vector<std::string> rewardId;

    // The values used while no configuration is available, from the app settings.
    static RemoteStruct Defaults();
};

// One promoted app.
struct MoregameStruct {
    std::string app_type, store_id, pt, bundle_app_install_num, icon_name, deeplink, icon;
    std::shared_ptr<engine::Sprite> sprite;  // the loaded icon
    bool isInstall = false;
};

// One house interstitial.
struct VitialStruct {
    std::string video_click_url, image_click_url, store_id, format, icon_download_url, gif_download_url;
    std::int32_t rank = 0;
    std::string gif_click_url;
    std::int32_t frequency = 0;  // displays per quota period; 9999 or more: unlimited
    std::string image_download_url, type, deeplink, video_download_url, pre_order, app_name;
    // Run time.
    std::string image_name, video_name;
    bool image_exist = false, video_exist = false, isInstall = false;
    std::int32_t leftFrequency = 0;
};

struct SdkConfig {
    std::optional<RemoteStruct> remote_config;  // none when the file has no "remote_config"
    std::vector<MoregameStruct> more_games;
    std::vector<VitialStruct> vitial_phone, vitial_tablet;

    const std::vector<VitialStruct>& vitials(bool tablet) const { return tablet ? vitial_tablet : vitial_phone; }
};

// Reads the file; an error when it is not a JSON object of this shape (none of the four top-level
// keys, a list that is not a list of objects, a field of the wrong type), so a damaged download
// or a server's error document never replaces a good one.
engine::Result<SdkConfig> ParseSdkConfig(std::string_view text);

// Whether `fresh` differs from `cached` in a way that matters: the ad-unit settings, or the
// promoted apps, or the house interstitials of this device class, field by field.
bool ConfigChanged(const SdkConfig& cached, const SdkConfig& fresh, bool tablet);

// The last path segment of a URL ("https://cdn/x/promo.mp4?v=2" gives "promo.mp4"), or "" when it
// could not name a file inside its folder ("", ".", "..", or a name with "\\").
std::string CacheFileName(const std::string& url);
// A file URL of the configuration as it is fetched: one with a scheme ("https://cdn/a.png") or an
// absolute path as it is; a relative one ("../moregame/a.png") against the folder of `base`, the
// configuration's own URL, with "." and ".." folded and never above the server's root. With no
// base it stays as it is.
std::string ResolveUrl(const std::string& base, const std::string& reference);
// Whether a name taken from the configuration is a plain file name: not empty, no "/" or "\\",
// not "." or "..".
bool IsPlainFileName(const std::string& name);

} // namespace hub
