#include "sdk/AdsTestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using adstest::App;
using adstest::Config;
using adstest::House;
using adstest::Remote;

// The files an ads configuration names are fetched over http and https only: a configuration
// must not be able to copy a file of the device into the ads folder, where it would be shown or
// kept.
class AdsUrlSchemeTest : public adstest::AdsWorld {
protected:
    std::vector<std::string> Cached(const std::string& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(sdkDir() / folder, ec)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    size_t LoggedContaining(const std::string& part) const {
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
            return line.second.find(part) != std::string::npos;
        }));
    }
};

TEST_F(AdsUrlSchemeTest, FilesNamedByOtherSchemesAreSkippedAndARedirectElsewhereIsNotFollowed) {
    const std::string secret = (temp_.path() / "secret.png").string();
    hubtest::WriteFile(secret, adstest::PngBytes());
    server_.Put("/files/good.png", adstest::PngBytes());
    server_.Put("/files/good.mp4", "video bytes");
    server_.Put("/files/icon.png", adstest::PngBytes());
    server_.PutRedirect("/files/hostname.png", "file:///etc/hostname");
    server_.PutRedirect("/files/secret.mp4", "file://" + secret);
    const auto config = Config(
        Remote("APPLOVIN-r1", "APPLOVIN-i1"),
        {App("com.example.icon", "icon.png", server_.Url("/files/icon.png")),
         App("com.example.local", "local.png", "file://" + secret)},
        {House("com.example.file", "file:///etc/hostname?key=s3cr3t", "file://" + secret, 1),
         House("com.example.ftp", "ftp://127.0.0.1/a.mp4", "gopher://127.0.0.1/b.png", 2),
         House("com.example.dict", "dict://127.0.0.1/c.mp4", "DICT://127.0.0.1/d.png", 3),
         House("com.example.redirect", server_.Url("/files/secret.mp4"), server_.Url("/files/hostname.png"), 4),
         House("com.example.good", server_.Url("/files/good.mp4"), server_.Url("/files/good.png"), 5)});
    server_.Put(kConfigPath, config.dump());
    hub::SDKManager* sdk = hub::SDKManager::Instance();
    sdk->Init();
    RunFor(20.0);

    // Only the http files are there; no local file, however named, was copied.
    EXPECT_EQ(Cached("vitial"), (std::vector<std::string>{"good.mp4", "good.png"}));
    EXPECT_EQ(Cached("moregame"), (std::vector<std::string>{"icon.png"}));
    // Each refused URL says so once, naming its scheme and not its query.
    EXPECT_EQ(LoggedContaining("is skipped: Refused: the scheme \"file\""), 3u);
    EXPECT_EQ(LoggedContaining("is skipped: Refused: the scheme \"ftp\""), 1u);
    EXPECT_EQ(LoggedContaining("is skipped: Refused: the scheme \"gopher\""), 1u);
    EXPECT_EQ(LoggedContaining("is skipped: Refused: the scheme \"dict\""), 2u);
    EXPECT_EQ(LoggedContaining("s3cr3t"), 0u);
    EXPECT_TRUE(Logged("SDKManage Download fail:" + server_.Url("/files/hostname.png")));
    EXPECT_GE(LoggedContaining("A redirect to a scheme other than http or https was refused"), 2u);
}

} // namespace
