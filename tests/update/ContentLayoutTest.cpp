/*
 * Pins down the naming and text rules that the content server and the client share: version
 * folders, package names, relative paths, file lists and package descriptions. The tests pass
 * strings in and compare the results, without disk or network. The rules build on one another: a
 * listed path is normalised first, a line then becomes an entry, blank or malformed, and the list
 * readers differ in what they do with a malformed line. ReadFileList collects such lines and goes
 * on, while ParseFileList fails at the first one.
 */
#include "hub/base/ContentLayout.h"

#include <gtest/gtest.h>

namespace {

using hub::BuildKind;
using hub::ContentLayout;
using hub::ContentPlatform;
using hub::FileListLine;

// 32 lowercase hex digits, the form a digest must have; the same length in capitals is refused
// further down.
const std::string kMd5 = "0123456789abcdef0123456789abcdef";

TEST(ContentLayoutTest, VersionFolderFollowsPlatformAndBuildKind) {
    EXPECT_EQ(ContentLayout::VersionFolder(ContentPlatform::Android, BuildKind::Production, 21), "android/production/21/");
    EXPECT_EQ(ContentLayout::VersionFolder(ContentPlatform::Ios, BuildKind::Test, 3), "ios/test/3/");
    EXPECT_EQ(ContentLayout::PlatformFor(engine::RuntimePlatform::IPhonePlayer), ContentPlatform::Ios);
    // Linux has no content folder of its own and uses Android's.
    EXPECT_EQ(ContentLayout::PlatformFor(engine::RuntimePlatform::LinuxPlayer), ContentPlatform::Android);
    EXPECT_EQ(ContentLayout::KindFor(true), BuildKind::Test);
    EXPECT_EQ(ContentLayout::KindFor(false), BuildKind::Production);
}

// The main app's bytes package is plain "bytes.zip", while a sub app's carries its name, as in
// "level4bytes.zip". The other two packages follow one pattern for both. The positions in the
// result matter: bytes, then bundles, then raw files.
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
    // ".txt" is added to the full package name, so the description "level4.zip.txt" cannot collide
    // with the file list "level4.txt".
    EXPECT_EQ(ContentLayout::DescriptionName(ContentLayout::PackageName("level4")), "level4.zip.txt");
}

TEST(ContentLayoutTest, SafeRelativePaths) {
    struct Case {
        std::string path;
        bool safe;
    };
    // Dots are refused as whole segments only, so "..name/x..y" passes while "mainapp/.." does
    // not. The length 8 keeps the NUL inside the string, which would otherwise end at "main" and
    // pass. "\x7f" stands apart from "app" because the "a" would be read as another hex digit.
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

    // A listable path must also survive a line of the file list. "|" separates the fields there
    // and spaces around the path are trimmed, so "mainapp/a " would come back as a different path.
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
    // Blanks around path and digest are dropped, a trailing "\r" too, and fields after the digest
    // are ignored. A very short line such as "a|" passes as blank, whereas "mainapp/a|" is
    // malformed for want of a digest.
    const Case cases[] = {
        {"mainapp/ui.bundle|" + kMd5, Kind::Entry, "mainapp/ui.bundle"},
        {"mainapp/ui.bundle|" + kMd5 + "\r", Kind::Entry, "mainapp/ui.bundle"},
        {"mainapp/ui.bundle|" + kMd5 + "|1234|extra", Kind::Entry, "mainapp/ui.bundle"},
        {"  mainapp/ui.bundle |  " + kMd5 + " ", Kind::Entry, "mainapp/ui.bundle"},
        {"", Kind::Blank, ""},
        {"\r", Kind::Blank, ""},
        {"a|", Kind::Blank, ""},
        {"   ", Kind::Blank, ""},
        {" \t \r", Kind::Blank, ""},
        {"./mainapp//ui.bundle|" + kMd5, Kind::Entry, "mainapp/ui.bundle"},
        {"mainapp/ui.bundle", Kind::Malformed, ""},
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
        // The result has two layers. No outer value means malformed; an outer value with nothing
        // inside means a blank line; both present mean an entry.
        Kind kind = !line ? Kind::Malformed : *line ? Kind::Entry : Kind::Blank;
        EXPECT_EQ(kind, c.kind) << '"' << c.line << '"';
        // Path and digest exist only for an entry. If the kinds differ, the check above has
        // already reported it and there is nothing to compare.
        if (kind == Kind::Entry && c.kind == Kind::Entry) {
            EXPECT_EQ((*line)->path, c.path);
            EXPECT_EQ((*line)->md5, kMd5);
        }
        if (kind == Kind::Malformed) {
            EXPECT_FALSE(line.message().empty()) << c.line;
        }
    }
}

TEST(ContentLayoutTest, ListedPathsAreNormalisedOrRefused) {
    struct Case {
        std::string path;
        std::string normal;  // empty: refused
    };
    // "." segments and doubled slashes are dropped, so "mainapp/./sub/./a" becomes
    // "mainapp/sub/a". ".." is refused, not resolved, even where the result would stay inside. A
    // path must also end in a file name, so "mainapp/" and "mainapp/." are refused, and a leading
    // slash is not taken for a doubled one.
    const Case cases[] = {
        {"mainapp/ui.bundle", "mainapp/ui.bundle"},
        {"./mainapp/ui.bundle", "mainapp/ui.bundle"},
        {"././a", "a"},
        {"mainapp//ui.bundle", "mainapp/ui.bundle"},
        {"mainapp/./sub/./a", "mainapp/sub/a"},
        {"  mainapp/a b.png \r", "mainapp/a b.png"},
        {"..name/x..y", "..name/x..y"},
        {"", ""},
        {"  ", ""},
        {".", ""},
        {"./", ""},
        {"mainapp/", ""},
        {"mainapp/.", ""},
        {"/etc/passwd", ""},
        {"//etc/passwd", ""},
        {"../evil", ""},
        {"./../evil", ""},
        {"mainapp/../../evil", ""},
        {"mainapp/..", ""},
        // A separator elsewhere: refused however it would be read.
        {"mainapp\\a.bundle", ""},
        {"..\\evil", ""},
        {"mainapp/..\\..\\evil", ""},
        {"main\napp", ""},
        {std::string("main\0app", 8), ""},
        {"main\x7f" "app", ""},
    };
    for (const auto& c : cases) {
        auto normal = ContentLayout::NormaliseListedPath(c.path);
        EXPECT_EQ(normal ? *normal : std::string(), c.normal) << '"' << c.path << '"';
        if (!normal) {
            EXPECT_FALSE(normal.message().empty());
        }
    }
}

TEST(ContentLayoutTest, AServerListRefusesBadLinesOneByOneAndConflictingDuplicatesAsAWhole) {
    const std::string other = std::string(32, 'e');
    auto good = ContentLayout::ReadFileList("a|" + kMd5 + "\n../up|" + kMd5 + "\nb\\c|" + kMd5 + "\n   \n" +
                                            "no digest\n./a|" + kMd5 + "\nb|" + other + "\r\n\n");
    ASSERT_TRUE(good) << good.message();
    EXPECT_EQ(good->entries, (std::vector<hub::FileListEntry>{{"a", kMd5}, {"b", other}}));
    ASSERT_EQ(good->refused.size(), 3u);
    EXPECT_EQ(good->refused[0].rfind("line 2: ", 0), 0u) << good->refused[0];
    EXPECT_EQ(good->refused[1].rfind("line 3: ", 0), 0u) << good->refused[1];
    EXPECT_EQ(good->refused[2].rfind("line 5: ", 0), 0u) << good->refused[2];

    // An empty text is a valid list without entries, unlike a text that has lines but no entry
    // among them.
    auto empty = ContentLayout::ReadFileList("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());

    struct Case {
        std::string name, text, says;
    };
    // Two digests for one path leave no way to tell which is right, so the whole list fails. The
    // comparison uses normalised paths: "x/./a" and "x//a" are both "x/a". The HTML case is what a
    // server may send in place of the list, and it must not pass for an empty one.
    const Case refused[] = {
        {"one path, two digests", "a|" + kMd5 + "\nb|" + kMd5 + "\na|" + other + "\n", "lines 1 and 3"},
        {"the same path written two ways", "x/./a|" + other + "\nx//a|" + kMd5 + "\n", "\"x/a\" is listed twice"},
        {"no line is an entry", "<html>\n<body>404|</body>\n</html>\n", "not a file list"},
    };
    for (const auto& c : refused) {
        auto list = ContentLayout::ReadFileList(c.text);
        ASSERT_FALSE(list) << c.name;
        EXPECT_NE(list.message().find(c.says), std::string::npos) << c.name << ": " << list.message();
    }
}

TEST(ContentLayoutTest, StoredListsNameTheirPathsAndDropTheFilesOfGivenFolders) {
    const std::string text = "mainapp/a|" + kMd5 + "\n./bytes/c|" + kMd5 + "|extra\nmainappraw/r|0123\n" +
                             "../up|" + kMd5 + "\nmainapp|" + kMd5 + "\nx\n";
    // Digests are not checked here: "mainappraw/r" is named despite its "0123". "./bytes/c" comes
    // back normalised, while "../up" and the bare "x" give no path.
    EXPECT_EQ(ContentLayout::ListedPaths(text),
              (std::vector<std::string>{"mainapp/a", "bytes/c", "mainappraw/r", "mainapp"}));

    // Only entries inside the folders go; "mainapp" itself and "mainappraw/" are not inside
    // "mainapp/", and lines that are no entry stay as they were.
    EXPECT_EQ(ContentLayout::FileListWithout(text, {"mainapp", "bytes"}),
              "mainappraw/r|0123\n../up|" + kMd5 + "\nmainapp|" + kMd5 + "\nx\n");
    // Without folders the text comes back unchanged, malformed lines included.
    EXPECT_EQ(ContentLayout::FileListWithout(text, {}), text);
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
    // The size may go up to 2147483647, the largest signed 32-bit value, and one more is refused
    // although the field has 64 bits. The number must fill its field, so "12ab" fails. A third
    // field is an error, whereas a file list line may carry extras.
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
    // Compares an optional with a plain value, so a failed parse counts as unequal and fails the
    // check.
    EXPECT_EQ(ContentLayout::ParsePackageDescription(ContentLayout::FormatPackageDescription(written)), written);
}

} // namespace
