#include "hub/update/ContentLayout.h"

#include <gtest/gtest.h>

namespace {

using hub::BuildKind;
using hub::ContentLayout;
using hub::ContentPlatform;
using hub::FileListLine;

const std::string kMd5 = "0123456789abcdef0123456789abcdef";

TEST(ContentLayoutTest, VersionFolderFollowsPlatformAndBuildKind) {
    EXPECT_EQ(ContentLayout::VersionFolder(ContentPlatform::Android, BuildKind::Production, 21), "android/production/21/");
    EXPECT_EQ(ContentLayout::VersionFolder(ContentPlatform::Ios, BuildKind::Test, 3), "ios/test/3/");
    EXPECT_EQ(ContentLayout::PlatformFor(engine::RuntimePlatform::IPhonePlayer), ContentPlatform::Ios);
    EXPECT_EQ(ContentLayout::PlatformFor(engine::RuntimePlatform::LinuxPlayer), ContentPlatform::Android);
    EXPECT_EQ(ContentLayout::KindFor(true), BuildKind::Test);
    EXPECT_EQ(ContentLayout::KindFor(false), BuildKind::Production);
}

TEST(ContentLayoutTest, PackageNamesOfTheMainAppAndOfASubApp) {
    auto main = ContentLayout::Packages("mainapp");
    ASSERT_EQ(main.size(), 3u);
    EXPECT_EQ(main[0].package, "bytes.zip");
    EXPECT_EQ(main[0].folder, "bytes");
    EXPECT_EQ(main[1].package, "mainapp.zip");
    EXPECT_EQ(main[2].package, "mainappraw.zip");
    EXPECT_EQ(main[2].folder, "mainappraw");

    auto sub = ContentLayout::Packages("level4");
    ASSERT_EQ(sub.size(), 3u);
    EXPECT_EQ(sub[0].package, "level4bytes.zip");
    EXPECT_EQ(sub[0].folder, "level4bytes");
    EXPECT_EQ(sub[1].package, "level4.zip");
    EXPECT_EQ(sub[1].folder, "level4");
    EXPECT_EQ(sub[2].package, "level4raw.zip");
    EXPECT_EQ(sub[2].folder, "level4raw");

    EXPECT_EQ(ContentLayout::FileListName("mainapp"), "mainapp.txt");
    EXPECT_EQ(ContentLayout::PackageName("level4"), "level4.zip");
    EXPECT_EQ(ContentLayout::DescriptionName(ContentLayout::PackageName("level4")), "level4.zip.txt");
}

TEST(ContentLayoutTest, SafeRelativePaths) {
    struct Case {
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {"mainapp/ui.bundle", true},
        {"bytes/code.dll", true},
        {"a", true},
        {"dir/file with spaces.png", true},
        {"..name/x..y", true},
        {"", false},
        {"/etc/passwd", false},
        {"../evil", false},
        {"mainapp/../../evil", false},
        {"mainapp/..", false},
        {"./mainapp/a", false},
        {"mainapp//a", false},
        {"mainapp/", false},
        {"mainapp\\..\\evil", false},
        {std::string("main\0app", 8), false},
        {"main\napp", false},
        {"main\rapp", false},
        {"main\x7f" "app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ContentLayout::IsSafeRelativePath(c.path), c.safe) << c.path;

    EXPECT_TRUE(ContentLayout::IsListablePath("mainapp/a b"));
    EXPECT_FALSE(ContentLayout::IsListablePath("mainapp/a|b"));
    EXPECT_FALSE(ContentLayout::IsListablePath(" mainapp/a"));
    EXPECT_FALSE(ContentLayout::IsListablePath("mainapp/a "));
    EXPECT_FALSE(ContentLayout::IsListablePath("../a"));
}

TEST(ContentLayoutTest, FileListLinesAreEntriesBlankOrMalformed) {
    enum class Kind { Entry, Blank, Malformed };
    struct Case {
        std::string line;
        Kind kind;
        std::string path;  // for entries
    };
    const Case cases[] = {
        {"mainapp/ui.bundle|" + kMd5, Kind::Entry, "mainapp/ui.bundle"},
        {"mainapp/ui.bundle|" + kMd5 + "\r", Kind::Entry, "mainapp/ui.bundle"},
        {"mainapp/ui.bundle|" + kMd5 + "|1234|extra", Kind::Entry, "mainapp/ui.bundle"},
        {"  mainapp/ui.bundle |  " + kMd5 + " ", Kind::Entry, "mainapp/ui.bundle"},
        {"", Kind::Blank, ""},
        {"\r", Kind::Blank, ""},
        {"a|", Kind::Blank, ""},
        {"mainapp/ui.bundle", Kind::Malformed, ""},
        {"   ", Kind::Malformed, ""},
        {"|" + kMd5, Kind::Malformed, ""},
        {"../outside|" + kMd5, Kind::Malformed, ""},
        {"/etc/passwd|" + kMd5, Kind::Malformed, ""},
        {"mainapp\\x|" + kMd5, Kind::Malformed, ""},
        {"mainapp/a|0123456789ABCDEF0123456789ABCDEF", Kind::Malformed, ""},
        {"mainapp/a|0123", Kind::Malformed, ""},
        {"mainapp/a|", Kind::Malformed, ""},
    };
    for (const auto& c : cases) {
        FileListLine line = ContentLayout::ParseFileListLine(c.line);
        Kind kind = !line ? Kind::Malformed : *line ? Kind::Entry : Kind::Blank;
        EXPECT_EQ(kind, c.kind) << '"' << c.line << '"';
        if (kind == Kind::Entry && c.kind == Kind::Entry) {
            EXPECT_EQ((*line)->path, c.path);
            EXPECT_EQ((*line)->md5, kMd5);
        }
        if (kind == Kind::Malformed) {
            EXPECT_FALSE(line.message().empty()) << c.line;
        }
    }
}

TEST(ContentLayoutTest, FileListRoundTripsAndFailsOnTheFirstBadLine) {
    std::vector<hub::FileListEntry> entries = {{"bytes/code.dll", kMd5}, {"mainapp/a b.bundle", std::string(32, 'f')}};
    std::string text = ContentLayout::FormatFileList(entries);
    EXPECT_EQ(text, "bytes/code.dll|" + kMd5 + "\nmainapp/a b.bundle|" + std::string(32, 'f') + "\n");

    auto parsed = ContentLayout::ParseFileList(text);
    ASSERT_TRUE(parsed) << parsed.message();
    EXPECT_EQ(*parsed, entries);

    auto crlf = ContentLayout::ParseFileList("bytes/code.dll|" + kMd5 + "\r\n\r\n");
    ASSERT_TRUE(crlf) << crlf.message();
    EXPECT_EQ(crlf->size(), 1u);

    auto bad = ContentLayout::ParseFileList(text + "../../home/x|" + kMd5 + "\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.message().rfind("line 3: ", 0), 0u) << bad.message();
}

TEST(ContentLayoutTest, PackageDescriptions) {
    struct Case {
        std::string text;
        bool valid;
        int64_t size;
    };
    const Case cases[] = {
        {kMd5 + "|1234", true, 1234},
        {kMd5 + "|1234\n", true, 1234},
        {kMd5 + "|1234 \r\n", true, 1234},
        {kMd5 + "|0", true, 0},
        {kMd5 + "|2147483647", true, 2147483647},
        {kMd5 + "|2147483648", false, 0},
        {kMd5 + "|-1", false, 0},
        {kMd5 + "|12ab", false, 0},
        {kMd5 + "|", false, 0},
        {kMd5 + "|12|34", false, 0},
        {kMd5, false, 0},
        {"", false, 0},
        {"nothex|12", false, 0},
    };
    for (const auto& c : cases) {
        auto description = ContentLayout::ParsePackageDescription(c.text);
        EXPECT_EQ(description.has_value(), c.valid) << '"' << c.text << '"';
        if (description && c.valid) {
            EXPECT_EQ(description->md5, kMd5);
            EXPECT_EQ(description->size, c.size);
        }
    }
    hub::PackageDescription written{kMd5, 98765};
    EXPECT_EQ(ContentLayout::FormatPackageDescription(written), kMd5 + "|98765");
    EXPECT_EQ(ContentLayout::ParsePackageDescription(ContentLayout::FormatPackageDescription(written)), written);
}

} // namespace
