/*
 * Checks how ZipExtractor::Extract unpacks packages and how it fails, by building small archives
 * in memory with ZipBuilder, writing them to disk and extracting them. After the call a test reads
 * the returned result, then lists and reads the target folder to see what the run really left
 * there. The fixture keeps each package beside the `out` folder and not in it, so a listing of the
 * target holds nothing but extracted or earlier files. Success cases compare contents, counts and
 * progress. Failure cases put old files or fine entries next to the bad one, to show that a
 * package takes effect as a whole or not at all.
 */
#include "hub/update/ZipExtractor.h"

#include "support/TestFiles.h"
#include "support/ZipFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace zip_extractor_test {

using hub::ZipExtractor;
using hub::ZipProgress;

using hubtest::ZipBuilder;

std::string Read(const fs::path& path) { return hubtest::ReadFile(path); }
void Write(const fs::path& path, const std::string& bytes) { hubtest::WriteFile(path, bytes); }

// Every path under `root`, relative, sorted; folders end with "/".
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> paths;
    // The directory iterator would throw on a missing folder. Several tests delete the target
    // first and then expect an empty tree, which holds whether or not the extraction made the
    // folder.
    if (!fs::exists(root)) return paths;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(item.path(), root).string();
        // is_directory() follows links, so the second test keeps a link to a folder from being
        // listed as a real folder. The iterator does not descend into such links by default.
        if (item.is_directory() && !item.is_symlink()) relative += "/";
        paths.push_back(relative);
    }
    // Directory order is unspecified, and the tests compare the result with literal lists. A
    // folder comes just before its contents, since "mainapp/" is a prefix of "mainapp/a.txt".
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Returns `size` lowercase letters that depend only on the size and the seed, as the output of
// mt19937 is fixed by the standard. A test can therefore call it again with the same arguments to
// get the expected contents instead of keeping them. Size 0 gives an empty string.
std::string Pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    std::mt19937 random(seed);
    for (auto& c : data) c = static_cast<char>('a' + random() % 26);
    return data;
}

// Gives each test its own folder under the system's temporary folder, with an existing, empty
// `out` in it as the usual target. Whatever escapes the target by one level lands in `dir_`, where
// a test can look for it and TearDown removes it.
class ZipExtractorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random suffix keeps tests that run at the same time, or leftovers of an aborted run,
        // from sharing a folder.
        dir_ = fs::temp_directory_path() / ("hubkit-unzip-" + std::to_string(random()));
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override {
        // With an error code the removal reports failure without throwing, so a failed cleanup
        // does not fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes the builder's archive into `dir_` and returns its path. The default name matters to
    // the refusal test, which looks for "package.zip" in the error message; pass another name to
    // keep two packages side by side.
    fs::path Package(ZipBuilder& builder, const std::string& name = "package.zip") {
        fs::path path = dir_ / name;
        Write(path, builder.Bytes());
        return path;
    }
    fs::path Out() const { return dir_ / "out"; }
    fs::path dir_;
};

TEST_F(ZipExtractorTest, UnpacksFilesAndFoldersWithMonotonicProgressOnOneOrManyThreads) {
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        // Each thread count starts without a target, so files from the round before cannot make
        // this one pass.
        fs::remove_all(Out());
        ZipBuilder builder;
        builder.Folder("mainapp/").Folder("mainapp/empty/");
        // The sizes run from 0 to 11000 bytes in steps of 1000, so b0.bundle is an empty file, and
        // the index as seed gives the others different contents.
        for (int i = 0; i < 12; ++i) builder.File("mainapp/b" + std::to_string(i) + ".bundle", Pattern(1000 * i, i));
        builder.File("mainappraw/deep/er/text.txt", "hello").File("top.bin", "").File("bytes/run.sh", "#!", S_IFREG | 0755);
        fs::path package = Package(builder);

        // Guards `seen` in case reports come from worker threads. The order in which they get the
        // lock is the order that the checks below compare.
        std::mutex mutex;
        std::vector<ZipProgress> seen;
        ZipExtractor::Options options;
        options.threads = threads;
        options.onProgress = [&](const ZipProgress& p) {
            std::lock_guard lock(mutex);
            seen.push_back(p);
        };
        auto result = ZipExtractor::Extract(package.string(), Out().string(), options);
        ASSERT_TRUE(result.ok()) << result.message();
        // The 12 bundles and the 3 single files make 15; the two explicit folders are not counted
        // as entries.
        EXPECT_EQ(result->entries, 15u);
        // The bundles hold 1000 * (0 + 1 + ... + 11) = 66000 bytes, "hello" adds 5 and "#!" adds
        // 2, while top.bin is empty.
        EXPECT_EQ(result->bytes, 66000u + 5 + 2);

        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(Read(Out() / ("mainapp/b" + std::to_string(i) + ".bundle")), Pattern(1000 * i, i));
        EXPECT_EQ(Read(Out() / "mainappraw/deep/er/text.txt"), "hello");
        EXPECT_TRUE(fs::is_directory(Out() / "mainapp/empty"));
        EXPECT_TRUE(fs::is_regular_file(Out() / "top.bin"));
        // The archive stores mode 0755 for this entry, and the owner's execute bit must survive
        // the unpacking.
        EXPECT_NE(fs::status(Out() / "bytes/run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
        for (const auto& path : Tree(Out())) EXPECT_EQ(path.find(".part"), std::string::npos) << path;

        ASSERT_FALSE(seen.empty());
        // Neighbouring reports are compared, so equal values are fine but a step back is not. The
        // last check looks at the earlier report of each pair, which means that just the final one
        // may show all 15 entries.
        for (size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
            EXPECT_GE(seen[i].entriesDone, seen[i - 1].entriesDone);
            EXPECT_LT(seen[i - 1].entriesDone, 15u) << "everything done reported before the end";
        }
        EXPECT_EQ(seen.back().entriesDone, 15u);
        EXPECT_EQ(seen.back().entriesTotal, 15u);
        EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
        EXPECT_FLOAT_EQ(seen.back().Fraction(), 1.0f);
    }
}

// A durable extraction flushes its own files and folders, the target and, for a target it makes,
// the folder that holds it; a small package and a large one (spread over threads) alike.
TEST_F(ZipExtractorTest, ADurableExtractionIntoAFolderItMakesPutsEveryFileInPlace) {
    // Split over six files, 100 bytes give 16 bytes each by integer division, and 6 MiB give 1 MiB
    // each.
    for (size_t size : {size_t(100), size_t(6) << 20}) {
        SCOPED_TRACE(size);
        const fs::path target = dir_ / "made";
        // The target has to be absent at the call, because this test is about a folder that the
        // extraction makes itself.
        fs::remove_all(target);
        ZipBuilder builder;
        for (int i = 0; i < 6; ++i) builder.File("a/b" + std::to_string(i) + "/f.bin", Pattern(size / 6, i));
        builder.File("top.txt", "top");
        auto result = ZipExtractor::Extract(Package(builder).string(), target.string());
        ASSERT_TRUE(result.ok()) << result.message();
        EXPECT_EQ(result->entries, 7u);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(Read(target / ("a/b" + std::to_string(i) + "/f.bin")), Pattern(size / 6, i));
        EXPECT_EQ(Read(target / "top.txt"), "top");
        for (const auto& path : Tree(target)) EXPECT_EQ(path.find(".part"), std::string::npos) << path;
    }
}

// Each case puts one bad entry between two good ones. The expected outcome is the same for all: an
// error of kind Refused that gives the reason and the package's name, and an empty target, even
// though the first entry was fine.
TEST_F(ZipExtractorTest, RefusesAWholePackageWithAnEntryThatWouldEscapeOrIsNotAPlainFile) {
    struct Case {
        std::string label;
        std::function<void(ZipBuilder&)> add;
        std::string says;
    };
    const Case cases[] = {
        {"parent", [](ZipBuilder& b) { b.File("../evil", "x"); }, "leave the target"},
        {"nested parent", [](ZipBuilder& b) { b.File("mainapp/../../evil", "x"); }, "leave the target"},
        {"absolute", [](ZipBuilder& b) { b.File("/tmp/hubkit-evil-abs", "x"); }, "leave the target"},
        {"backslash", [](ZipBuilder& b) { b.File("..\\evil", "x"); }, "leave the target"},
        {"empty segment", [](ZipBuilder& b) { b.File("mainapp//x", "x"); }, "leave the target"},
        {"parent folder", [](ZipBuilder& b) { b.Folder("../evildir/"); }, "leave the target"},
        {"link", [](ZipBuilder& b) { b.Link("mainapp/link", "/etc/passwd"); }, "is a link"},
        {"fifo", [](ZipBuilder& b) { b.File("mainapp/pipe", "", S_IFIFO | 0644); }, "special file"},
        {"temporary clash", [](ZipBuilder& b) { b.File("mainapp/.ok.txt.part", "x"); }, "temporary name"},
        {"file and folder", [](ZipBuilder& b) { b.File("mainapp/ok.txt/inner", "x"); }, "both a file and a folder"},
        // Unpacked as folders these would silently drop their bytes.
        {"folder mode with data", [](ZipBuilder& b) { b.File("mainapp/dir", "bytes", S_IFDIR | 0755); },
         "folder that holds data"},
        {"folder name with data", [](ZipBuilder& b) { b.File("mainapp/dir/", "bytes"); }, "folder that holds data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Out());
        ZipBuilder builder;
        // Two cases depend on this entry: ".ok.txt.part" is the temporary name for ok.txt, and
        // "ok.txt/inner" would need ok.txt to be a folder as well as a file. Renaming it would
        // break both.
        builder.File("mainapp/ok.txt", "fine");
        c.add(builder);
        builder.File("mainapp/later.txt", "fine too");
        auto result = ZipExtractor::Extract(Package(builder).string(), Out().string());
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.message().find(c.says), std::string::npos) << result.message();
        EXPECT_EQ(result.kind(), engine::ErrorKind::Refused);
        EXPECT_NE(result.message().find("package.zip"), std::string::npos) << result.message();
        EXPECT_TRUE(Tree(Out()).empty()) << "something was written";
        // Both "../evil" and "mainapp/../../evil" would resolve to this path, one level above the
        // target. The absolute case is looked up by its full name below.
        EXPECT_FALSE(fs::exists(dir_ / "evil"));
        EXPECT_FALSE(fs::exists(dir_ / "evildir"));
        EXPECT_FALSE(fs::exists("/tmp/hubkit-evil-abs"));
    }
}

// The entry's name is harmless here, so the name checks alone would accept it. The refusal has to
// come from looking at what is already on disk, where "mainapp" leads to a folder beside the
// target.
TEST_F(ZipExtractorTest, DoesNotWriteThroughAFolderThatIsALinkOutOfTheTarget) {
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", Out() / "mainapp");
    ZipBuilder builder;
    builder.File("mainapp/a.txt", "x");
    auto result = ZipExtractor::Extract(Package(builder).string(), Out().string());
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.message().find("is a link"), std::string::npos) << result.message();
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(ZipExtractorTest, DamagedPackagesFailCleanlyAndLeaveTheOldFilesInPlace) {
    ZipBuilder builder;
    builder.File("mainapp/a.txt", "new contents of a").File("mainapp/b.txt", "new contents of b");
    const std::string good = builder.Bytes();

    struct Case {
        std::string label;
        std::string bytes;
    };
    // Half of the archive is cut off, and with it the end record by which a zip reader finds the
    // central directory.
    std::string truncated = good.substr(0, good.size() / 2);
    std::string badCentral = good;
    badCentral[builder.CentralOffset()] = 'X';  // breaks the first central-directory signature
    std::string badData = good;
    badData[builder.DataOffset(1)] ^= 0x20;  // b.txt no longer matches its checksum
    std::string garbage(300, 'z');
    const Case cases[] = {
        {"truncated", truncated}, {"corrupt central directory", badCentral}, {"corrupt data", badData},
        {"not a zip", garbage},   {"empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Out());
        // The old files are written anew for each case, so that every kind of damage is tested
        // against the same starting tree.
        Write(Out() / "mainapp/a.txt", "old a");
        Write(Out() / "mainapp/b.txt", "old b");
        Write(dir_ / "damaged.zip", c.bytes);
        auto result = ZipExtractor::Extract((dir_ / "damaged.zip").string(), Out().string());
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(result.message().empty());
        // No final name changed (a.txt was fine, but the package as a whole was not) and no
        // temporary file is left behind.
        EXPECT_EQ(Read(Out() / "mainapp/a.txt"), "old a");
        EXPECT_EQ(Read(Out() / "mainapp/b.txt"), "old b");
        EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"mainapp/", "mainapp/a.txt", "mainapp/b.txt"}));
    }
    // A package that does not exist has its own kind, NotFound, so a caller can tell it from a
    // damaged one.
    auto missing = ZipExtractor::Extract((dir_ / "missing.zip").string(), Out().string());
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find("cannot open package"), std::string::npos) << missing.message();
    EXPECT_EQ(missing.kind(), engine::ErrorKind::NotFound);
}

// b.txt exists as a folder where the package has a file. The entry before it, a.txt, could be
// replaced without trouble, yet it must keep its old contents; the trailing slash in the expected
// tree shows that the folder is still there too.
TEST_F(ZipExtractorTest, AFolderInTheWayOfAFileFailsBeforeAnythingChanges) {
    Write(Out() / "mainapp/a.txt", "old a");
    fs::create_directories(Out() / "mainapp/b.txt");
    ZipBuilder builder;
    builder.File("mainapp/a.txt", "new a").File("mainapp/b.txt", "new b");
    auto result = ZipExtractor::Extract(Package(builder).string(), Out().string());
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.message().find("in the way"), std::string::npos) << result.message();
    EXPECT_EQ(Read(Out() / "mainapp/a.txt"), "old a");
    EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"mainapp/", "mainapp/a.txt", "mainapp/b.txt/"}));
}

// Runs two packages over the same target. The first meets files from outside any package, the
// second meets the files of the first, and keep.txt, which is in neither, must come through both.
TEST_F(ZipExtractorTest, ReRunOverAnExistingTreeReplacesFilesAndKeepsOthers) {
    Write(Out() / "mainapp/keep.txt", "mine");
    Write(Out() / "mainapp/a.txt", "old");
    // This is the temporary name that belongs to a.txt, so the first run finds it already taken.
    // The final tree has no such file, which shows that the leftover did not stay behind.
    Write(Out() / "mainapp/.a.txt.part", "left by a killed run");
    ZipBuilder first;
    first.File("mainapp/a.txt", "first").File("mainapp/sub/b.txt", "first b");
    ASSERT_TRUE(ZipExtractor::Extract(Package(first, "first.zip").string(), Out().string()).ok());
    ZipBuilder second;
    second.File("mainapp/a.txt", "second").File("mainapp/sub/b.txt", "second b");
    auto result = ZipExtractor::Extract(Package(second, "second.zip").string(), Out().string());
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(Read(Out() / "mainapp/a.txt"), "second");
    EXPECT_EQ(Read(Out() / "mainapp/sub/b.txt"), "second b");
    EXPECT_EQ(Read(Out() / "mainapp/keep.txt"), "mine");
    EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"mainapp/", "mainapp/a.txt", "mainapp/keep.txt", "mainapp/sub/",
                                                      "mainapp/sub/b.txt"}));
}

// The flag is up before the extraction starts. The expected tree still has the folder "mainapp/",
// so a cancelled run may leave folders it made, but neither the file nor its temporary.
TEST_F(ZipExtractorTest, ARaisedStopFlagFailsWithoutLeavingTemporaryFiles) {
    ZipBuilder builder;
    builder.File("mainapp/a.txt", Pattern(10000, 1));
    std::atomic<bool> stop{true};
    ZipExtractor::Options options;
    // The options hold a pointer to the flag, so the flag must live until Extract returns.
    options.stop = &stop;
    auto result = ZipExtractor::Extract(Package(builder).string(), Out().string(), options);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.message().find("cancelled"), std::string::npos) << result.message();
    EXPECT_EQ(result.kind(), engine::ErrorKind::Cancelled);
    EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"mainapp/"}));
}

// Every stray entry comes after two allowed ones, and the whole package must be refused. The match
// is on the full first folder of the path: "level10/a.txt" begins with the letters "level1" but is
// in another folder, and a plain file called "level1" is not inside the allowed one.
TEST_F(ZipExtractorTest, APackageMayWriteOnlyUnderTheFoldersItIsAllowed) {
    struct Case {
        std::string label;
        std::string entry;  // added to an otherwise fine package of the sub app "level1"
        bool folder = false;
    };
    const Case cases[] = {
        {"the user's store", "data.db"},
        {"the main app's bundles", "mainapp/mainapp_font.abpack"},
        {"the main app's folder", "mainapp/", true},
        {"a file named like an allowed folder", "level1"},
        {"a folder that only starts like one", "level10/a.txt"},
        {"another app's loose files", "level2raw/a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Out());
        // These files exist beforehand, so an entry that replaced one of them would show in the
        // comparisons below.
        Write(Out() / "data.db", "the user's store");
        Write(Out() / "mainapp/mainapp_font.abpack", "main bundle");
        ZipBuilder builder;
        builder.Folder("level1/").File("level1/a.bundle", "a").File("level1raw/b.txt", "b");
        if (c.folder) builder.Folder(c.entry);
        else builder.File(c.entry, "replaced");
        ZipExtractor::Options options;
        // A folder may be given with or without the trailing slash; the accepted package at the
        // end uses both forms.
        options.allowedFolders = {"level1", "level1bytes/", "level1raw"};
        auto result = ZipExtractor::Extract(Package(builder).string(), Out().string(), options);
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.message().find("outside the folders"), std::string::npos) << result.message();
        // No "level1/" appears, so the allowed entries were not written either.
        EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"data.db", "mainapp/", "mainapp/mainapp_font.abpack"}));
        EXPECT_EQ(Read(Out() / "data.db"), "the user's store");
    }

    // The same package without the stray entry, and with every folder of the app in use.
    fs::remove_all(Out());
    ZipBuilder builder;
    builder.Folder("level1/").File("level1/a.bundle", "a").File("level1raw/b.txt", "b").Folder("level1bytes/");
    ZipExtractor::Options options;
    options.allowedFolders = {"level1", "level1bytes/", "level1raw"};
    auto result = ZipExtractor::Extract(Package(builder).string(), Out().string(), options);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"level1/", "level1/a.bundle", "level1bytes/", "level1raw/",
                                                      "level1raw/b.txt"}));
}

TEST_F(ZipExtractorTest, TheHookBeforeTheFirstWriteRunsOnceAfterEveryCheckHasPassed) {
    Write(Out() / "mainapp/a.txt", "old a");
    int calls = 0;
    std::vector<std::string> treeAtCall;
    // The same options, and so the same counter, serve all the extractions up to the successful
    // one. That is why a count of 0 after three refusals and 1 after the sound package proves the
    // order.
    ZipExtractor::Options options;
    options.beforeFirstWrite = [&]() -> engine::Status {
        ++calls;
        // The tree is taken inside the hook, as it would be too late to see the state before the
        // first write once Extract has returned.
        treeAtCall = Tree(Out());
        return {};
    };

    // Refused packages never reach it.
    ZipBuilder escaping;
    escaping.File("mainapp/a.txt", "new a").File("../evil", "x");
    EXPECT_FALSE(ZipExtractor::Extract(Package(escaping).string(), Out().string(), options).ok());
    ZipBuilder huge;
    // Declare changes the size claimed for the entry added last, here to 2^60 bytes, so this
    // package fails on disk space and not on its names.
    huge.File("mainapp/a.txt", "new a").File("mainapp/huge.bin", "x").Declare(1ull << 60);
    EXPECT_FALSE(ZipExtractor::Extract(Package(huge).string(), Out().string(), options).ok());
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", Out() / "linked");
    ZipBuilder throughLink;
    throughLink.File("linked/a.txt", "x");
    EXPECT_FALSE(ZipExtractor::Extract(Package(throughLink).string(), Out().string(), options).ok());
    EXPECT_EQ(calls, 0);
    // Removes the link itself, not the folder it points to. Left in place, it would appear in the
    // tree that the hook records for the next package.
    fs::remove(Out() / "linked");

    // A sound package calls it once, before its first folder or file exists.
    ZipBuilder good;
    good.File("mainapp/a.txt", "new a").File("mainapp/sub/b.txt", "new b");
    auto result = ZipExtractor::Extract(Package(good).string(), Out().string(), options);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(calls, 1);
    // "mainapp/sub/" is missing from this list, so even the folders of the package are made after
    // the hook.
    EXPECT_EQ(treeAtCall, (std::vector<std::string>{"mainapp/", "mainapp/a.txt"}));
    EXPECT_EQ(Read(Out() / "mainapp/a.txt"), "new a");

    // Its failure stops the extraction before anything is written.
    options.beforeFirstWrite = [] { return engine::Status(engine::Fail("marker stays", engine::ErrorKind::Io)); };
    ZipBuilder next;
    // c.txt needs a new folder, so the check below can tell that folder creation was stopped along
    // with the files.
    next.File("mainapp/a.txt", "newer a").File("mainapp/other/c.txt", "c");
    result = ZipExtractor::Extract(Package(next).string(), Out().string(), options);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.message().find("marker stays"), std::string::npos) << result.message();
    EXPECT_EQ(Read(Out() / "mainapp/a.txt"), "new a");
    EXPECT_FALSE(fs::exists(Out() / "mainapp/other"));
}

TEST_F(ZipExtractorTest, APackageThatClaimsMoreThanTheDiskCanTakeIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string label;
        std::function<void(ZipBuilder&)> add;
        // The default margin is 16 MiB; the last case raises it instead of adding a large entry.
        uint64_t marginBytes = 16 << 20;
    };
    const Case cases[] = {
        {"one huge entry", [](ZipBuilder& b) { b.File("mainapp/bomb.bin", "x").Declare(1ull << 50); }},
        // The sizes together wrap around 64 bits; the sum must not.
        {"sizes that overflow",
         [](ZipBuilder& b) {
             // Two claims of 2^63 add up to 2^64, which is 0 in 64 bits. With the 4 bytes of
             // a.txt, a wrapped sum would ask for just 4 bytes and pass the space check.
             b.File("mainapp/x.bin", "x").Declare(1ull << 63);
             b.File("mainapp/y.bin", "y").Declare(1ull << 63);
         }},
        {"a margin larger than the disk", [](ZipBuilder&) {}, 1ull << 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Out());
        ZipBuilder builder;
        builder.File("mainapp/a.txt", "fine");
        c.add(builder);
        ZipExtractor::Options options;
        options.spaceMarginBytes = c.marginBytes;
        auto result = ZipExtractor::Extract(Package(builder).string(), Out().string(), options);
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.message().find("free"), std::string::npos) << result.message();
        // Lack of space is of kind Io, unlike a bad entry, which is Refused.
        EXPECT_EQ(result.kind(), engine::ErrorKind::Io);
        EXPECT_TRUE(Tree(Out()).empty()) << "something was written";
    }
}

// The claimed size is small, so the space check has no reason to refuse, and the mismatch shows up
// during the unpacking. Old files must still be untouched then, which means that no entry may take
// its final name before all have been unpacked.
TEST_F(ZipExtractorTest, AnEntryThatGrowsPastItsDeclaredSizeIsStoppedAndNothingIsReplaced) {
    Write(Out() / "mainapp/a.txt", "old a");
    Write(Out() / "mainapp/b.bin", "old b");
    // The old files are not rewritten between rounds; the second round relies on the first having
    // left them alone.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        ZipBuilder builder;
        // b.bin really holds 3 MiB (3145728 bytes) but claims 10, while a.txt before it is
        // correct.
        builder.File("mainapp/a.txt", "new a").File("mainapp/b.bin", Pattern(3 << 20, 7)).Declare(10);
        ZipExtractor::Options options;
        options.threads = threads;
        auto result = ZipExtractor::Extract(Package(builder).string(), Out().string(), options);
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.message().find("mainapp/b.bin"), std::string::npos) << result.message();
        EXPECT_EQ(Read(Out() / "mainapp/a.txt"), "old a");
        EXPECT_EQ(Read(Out() / "mainapp/b.bin"), "old b");
        EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"mainapp/", "mainapp/a.txt", "mainapp/b.bin"}));
    }
}

} // namespace zip_extractor_test
