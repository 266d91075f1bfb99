/*
 * Runs the hubkit command on a small source tree and judges it by its exit code, its output and
 * the files it leaves. The fixture builds a fresh tree for each test, with one main app and one
 * sub app, and the tests publish it into folders beside it. Results are read back with the hub's
 * own list parser, package extractor and signature checks, so both sides are held to one format.
 * Tests that sign run keygen first, because publish takes the private key from a file and the
 * checks take the public half from the file next to it.
 */
#include "hub/base/ContentLayout.h"
#include "hub/update/ZipExtractor.h"
#include "engine/time/WallClock.h"
#include "hub/trust/ContentStatement.h"
#include "hub/trust/ContentTrust.h"
#include "hub/trust/Envelope.h"
#include "services/codeloader/CodeSignature.h"
#include "services/codeloader/ModuleAbi.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

using hub::ContentLayout;

using hubtest::Md5sum;
using hubtest::Quote;
using hubtest::RunHubkit;
using hubtest::RunResult;

std::string Read(const fs::path& path) { return hubtest::ReadFile(path); }
void Write(const fs::path& path, const std::string& bytes) { hubtest::WriteFile(path, bytes); }

// Every file under `root` with its bytes, by relative path; folders as "name/" with no bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // The map sorts by path, so two snapshots compare equal whatever order the file system lists
    // its entries in.
    std::map<std::string, std::string> files;
    // A missing root looks the same as an empty folder. A test that compares two snapshots
    // therefore has to show separately that one of them holds something.
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(item.path(), root).string();
        // The trailing slash makes an empty folder visible, as in "mainappraw/empty/", and keeps a
        // folder from passing for an empty file of the same name.
        files[item.is_directory() ? relative + "/" : relative] = item.is_directory() ? "" : Read(item.path());
    }
    return files;
}

// Owns one temporary folder per test. Outputs, keys and app folders go beside the source tree, not
// into it, since publish would take them for input.
class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random suffix keeps tests that run at the same time out of each other's folders, and
        // gives a new folder each time SetUp is called again within a test.
        dir_ = fs::temp_directory_path() / ("hubkit-publish-" + std::to_string(random()));
        src_ = dir_ / "src";
        Write(src_ / "mainapp/bytes/logic.dll", "code module");
        // The space in the name has to survive the list, the package and the loose copy.
        Write(src_ / "mainapp/mainapp/ui/main page.bundle", std::string(50000, 'u'));
        Write(src_ / "mainapp/mainapp/audio.bundle", "audio");
        Write(src_ / "mainapp/mainappraw/video/intro.mp4", std::string(3000, '\x01'));
        // An empty folder gets no line in the list, but its package must still carry it: the first
        // test finds it again when it compares the unpacked data with the source.
        fs::create_directories(src_ / "mainapp/mainappraw/empty");
        // The sub app has no level4bytes folder, which shows that a code folder is optional; the
        // signing test adds one.
        Write(src_ / "level4/level4/level4.bundle", "level four");
        Write(src_ / "level4/level4raw/sound.wav", "wav");
    }
    void TearDown() override {
        // With an error code, remove_all reports trouble without throwing, so cleaning up cannot
        // fail a test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Publishes as version 21 of the test channel, so the results land in OUT/android/test/21.
    // `more` is put on the command line as it stands: the caller quotes the paths in it.
    RunResult Publish(const fs::path& out, const std::string& more = "", const std::string& environment = "") {
        return RunHubkit("publish --source " + Quote(src_) + " --out " + Quote(out) + " --version 21 --channel test " +
                             more,
                         environment);
    }
    // src_ lies inside dir_, so removing dir_ clears the whole test.
    fs::path dir_, src_;
};

TEST_F(PublishTest, WritesListsPackagesDescriptionsAndLooseFilesUnderTheVersionFolder) {
    auto run = Publish(dir_ / "out", "--builtin-into " + Quote(dir_ / "StreamingAssets") + " --builtin-sub level4");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    fs::path version = dir_ / "out/android/test/21";

    // The main app's list: every file of its three folders, in byte order, with md5sum's digest.
    std::string list = Read(version / "mainapp.txt");
    // In byte order "mainapp/" comes before "mainappraw/", because '/' (0x2F) is less than 'r'
    // (0x72). The empty folder is absent.
    std::vector<std::string> expected = {"bytes/logic.dll", "mainapp/audio.bundle", "mainapp/ui/main page.bundle",
                                         "mainappraw/video/intro.mp4"};
    std::string want;
    // Each line is the path, a pipe, the digest and a line feed. The pipe and the line feed are
    // the separators, which is why the bad-input test expects names that contain them to be
    // refused.
    for (const auto& path : expected) want += path + "|" + Md5sum(src_ / "mainapp" / path) + "\n";
    EXPECT_EQ(list, want);
    EXPECT_EQ(Read(version / "level4.txt"), "level4/level4.bundle|" + Md5sum(src_ / "level4/level4/level4.bundle") +
                                                "\nlevel4raw/sound.wav|" + Md5sum(src_ / "level4/level4raw/sound.wav") +
                                                "\n");

    // Loose files sit at their listed paths under the version folder.
    for (const auto& path : expected) EXPECT_EQ(Read(version / path), Read(src_ / "mainapp" / path)) << path;

    // Each package has a description that matches it, and unpacks into the data-folder layout.
    fs::path data = dir_ / "data";
    // One package per folder: three for the main app and two for the sub app.
    const char* packages[] = {"bytes.zip", "mainapp.zip", "mainappraw.zip", "level4.zip", "level4raw.zip"};
    for (const char* package : packages) {
        SCOPED_TRACE(package);
        auto description = ContentLayout::ParsePackageDescription(Read(version / (std::string(package) + ".txt")));
        ASSERT_TRUE(description.has_value());
        EXPECT_EQ(description->md5, Md5sum(version / package));
        EXPECT_EQ(description->size, static_cast<int64_t>(fs::file_size(version / package)));
        hub::ZipExtractor::Options options;
        options.durability = hub::ZipDurability::Fast;
        // All the packages unpack into the same data folder, so the comparison below also catches
        // one that writes to the wrong place or over another's files.
        auto unpacked = hub::ZipExtractor::Extract((version / package).string(), data.string(), options);
        EXPECT_TRUE(unpacked.ok()) << unpacked.message();
    }
    EXPECT_FALSE(fs::exists(version / "level4bytes.zip"));  // the sub app has no code folder
    // The app's own folder level drops out of the layout: src/mainapp/bytes/logic.dll becomes
    // bytes/logic.dll. Both apps share the data folder, so their snapshots are merged into one
    // before comparing.
    auto source = Snapshot(src_ / "mainapp");
    for (const auto& [path, bytes] : Snapshot(src_ / "level4")) source[path] = bytes;
    EXPECT_EQ(Snapshot(data), source);

    // The built-in files are the same bytes as the server's.
    for (const char* name : {"mainapp.txt", "bytes.zip", "mainapp.zip", "mainappraw.zip", "level4.txt", "level4.zip",
                             "level4raw.zip"}) {
        EXPECT_EQ(Read(dir_ / "StreamingAssets" / name), Read(version / name)) << name;
    }
    // Seven entries are exactly the two lists and five packages named above. Snapshot counts
    // folders as well, so a description, a loose file or a subfolder here would raise the number.
    EXPECT_EQ(Snapshot(dir_ / "StreamingAssets").size(), 7u);
}

TEST_F(PublishTest, TheSameInputGivesTheSameBytes) {
    ASSERT_EQ(Publish(dir_ / "first").exitCode, 0);
    // Other time stamps, another time zone and another order of creation change nothing.
    fs::last_write_time(src_ / "mainapp/mainapp/audio.bundle", fs::file_time_type::clock::now() - std::chrono::hours(50));
    // Removing the file and writing it again gives it a new folder entry and a new time while its
    // content stays the same.
    fs::remove(src_ / "level4/level4raw/sound.wav");
    Write(src_ / "level4/level4raw/sound.wav", "wav");
    // This zone is 14 hours ahead of UTC, so a local time written into a package would differ from
    // the first run.
    auto second = Publish(dir_ / "second", "", "TZ=Pacific/Kiritimati");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    auto first = Snapshot(dir_ / "first");
    // Without this check, two publishes that wrote nothing would compare as equal.
    EXPECT_FALSE(first.empty());
    // Comparing inside EXPECT_TRUE keeps a failure from printing the bytes of both trees.
    EXPECT_TRUE(first == Snapshot(dir_ / "second"));

    // Publishing again over the same tree rewrites it identically.
    ASSERT_EQ(Publish(dir_ / "first").exitCode, 0);
    EXPECT_TRUE(first == Snapshot(dir_ / "first"));
}

TEST_F(PublishTest, BadInputGetsAClearErrorAndWritesNothing) {
    // `spoil` damages a fresh source tree, `more` adds options to the command, and `says` is a
    // part of the message that must name the trouble.
    struct Case {
        std::string label;
        std::function<void()> spoil;
        std::string more;
        std::string says;
    };
    // The lambdas read src_ when they run, so they damage the tree that SetUp made last. In the
    // last case an app called level4raw has a bundle folder level4raw, which is also the name of
    // level4's raw folder: both would need level4raw.zip.
    const Case cases[] = {
        {"pipe in a name", [&] { Write(src_ / "mainapp/mainapp/a|b.bundle", "x"); }, "", "\"|\""},
        {"line break in a name", [&] { Write(src_ / "mainapp/mainappraw/two\nlines.txt", "x"); }, "", "line break"},
        {"missing bundle folder", [&] { fs::remove_all(src_ / "level4/level4"); }, "", "missing folder"},
        {"missing source", [&] { fs::remove_all(src_); }, "", "missing folder"},
        {"stray folder", [&] { fs::create_directories(src_ / "mainapp/extras"); }, "", "unexpected"},
        {"link", [&] { fs::create_symlink("/etc/passwd", src_ / "mainapp/mainapp/passwd"); }, "", "links are not"},
        {"unknown built-in sub app", [] {}, "--builtin-into " + Quote(dir_ / "sa") + " --builtin-sub level9", "level9"},
        {"clashing apps", [&] { Write(src_ / "level4raw/level4raw/x", "x"); }, "", "both claim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a whole tree again. Otherwise the damage would add up, and after
        // "missing source" there would be nothing left to spoil.
        TearDown();
        SetUp();
        c.spoil();
        auto run = Publish(dir_ / "out", c.more);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.output.find("hubkit: publish: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // Not even the output folder may exist, so the source has to be checked before anything is
        // created.
        EXPECT_FALSE(fs::exists(dir_ / "out"));
        EXPECT_FALSE(fs::exists(dir_ / "sa"));
    }
    // The tree still holds the clash from the last case, so the mention of --version shows that
    // the number is judged whatever state the source is in.
    auto zero = RunHubkit("publish --source " + Quote(src_) + " --out " + Quote(dir_ / "out") + " --version 0");
    EXPECT_NE(zero.exitCode, 0);
    EXPECT_NE(zero.output.find("--version"), std::string::npos) << zero.output;
}

// Built-in packages go to one app; publishing a channel that app does not read is pointed out,
// and done all the same.
TEST_F(PublishTest, WarnsWhenTheAppReadsTheOtherChannel) {
    struct Case {
        const char* config;
        const char* channel;
        const char* reads;  // "" = no warning
    };
    const Case cases[] = {
        {R"({"DebugMode": true})", "production", "test"},
        {R"({"DebugMode": true})", "test", ""},
        {R"({"DebugMode": false})", "test", "production"},
        {R"({"DebugMode": false})", "production", ""},
        {R"({"wrapVersion": 3})", "production", "test"},  // a debug build unless it says otherwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + c.channel);
        // The app's configuration has to be in place before the command runs, because publish
        // reads it from the folder that receives the built-in files. Both folders are reused from
        // case to case, and each publish writes over the last.
        Write(dir_ / "sa" / "config.json", c.config);
        auto run = RunHubkit("publish --source " + Quote(src_) + " --out " + Quote(dir_ / "out") + " --version 21 --channel " +
                             c.channel + " --builtin-into " + Quote(dir_ / "sa"));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        bool warned = run.output.find("hubkit: publish: warning: ") != std::string::npos;
        // *c.reads is the first character, which is zero for "". The comparison works both ways: a
        // missing warning fails, and so does an unexpected one of any kind.
        EXPECT_EQ(warned, *c.reads != 0) << run.output;
        if (*c.reads) {
            EXPECT_NE(run.output.find("reads the \"" + std::string(c.reads) + "\" channel, not \"" + c.channel + "\""),
                      std::string::npos)
                << run.output;
        }
        // The built-in list has to be there in the warned cases too.
        EXPECT_TRUE(fs::exists(dir_ / "sa" / "mainapp.txt"));
    }
}

TEST_F(PublishTest, KeygenWritesAKeyPairWhosePrivateHalfOnlyItsOwnerReads) {
    // Even with a umask that lets everyone read, the private key is never readable by others.
    auto run = hubtest::RunShell("umask 000; " + std::string(HUBKIT_CLI_PATH) + " keygen --out " + Quote(dir_ / "keys"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "keys/module-signing.key").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_ / "keys").c_str(), &info), 0);
    // 0077 selects the bits of the group and of others; what the owner may do is not tested here.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "a folder made for the keys is the owner's alone";
    std::string publicKey = Read(dir_ / "keys/module-signing.pub");
    // The file is 44 Base64 characters and a line feed. The line feed is dropped so that the rest
    // can be compared with the printed setting and with the key itself.
    ASSERT_EQ(publicKey.size(), 45u);
    publicKey.pop_back();
    // The output offers the public key as a settings entry, in the form an app.json holds it.
    EXPECT_NE(run.output.find("\"codeModulePublicKey\": \"" + publicKey + "\""), std::string::npos) << run.output;
    // Deriving the public half from the private file and finding the same text proves that the two
    // files belong together.
    auto key = services::CodeSigningKey::FromPem(Read(dir_ / "keys/module-signing.key"));
    ASSERT_TRUE(key) << key.message();
    EXPECT_EQ(key->publicKey().Base64(), publicKey);

    // A second keygen into the same folder keeps the first key.
    const std::string before = Read(dir_ / "keys/module-signing.key");
    auto again = RunHubkit("keygen --out " + Quote(dir_ / "keys"));
    EXPECT_EQ(again.exitCode, 2) << again.output;
    EXPECT_NE(again.output.find("exists; keygen never replaces a key"), std::string::npos) << again.output;
    // The exit code alone would not show that the file was left alone, so its content is compared
    // too.
    EXPECT_EQ(Read(dir_ / "keys/module-signing.key"), before);

    // Folders that are missing on the way are made, each the owner's alone.
    auto deep = hubtest::RunShell("umask 000; " + std::string(HUBKIT_CLI_PATH) + " keygen --out " +
                                  Quote(dir_ / "new/keys/release"));
    ASSERT_EQ(deep.exitCode, 0) << deep.output;
    EXPECT_TRUE(fs::exists(dir_ / "new/keys/release/module-signing.key"));
    // The folders on the way are checked one by one: with this umask, parents made with default
    // permissions would be open to everyone even if the last folder were closed.
    for (const fs::path& folder : {dir_ / "new", dir_ / "new/keys", dir_ / "new/keys/release"}) {
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0077, 0u) << folder;
    }
}

// A signing key that others can read signs content every hub takes: publish says so, and with
// --strict refuses to publish at all.
TEST_F(PublishTest, ASigningKeyOthersCanReadIsWarnedOfAndRefusedWithStrict) {
    ASSERT_EQ(RunHubkit("keygen --out " + Quote(dir_ / "keys")).exitCode, 0);
    const fs::path key = dir_ / "keys/module-signing.key";
    // 0644 lets the group and all others read the key; keygen had closed it to them.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    auto warned = Publish(dir_ / "out", "--sign-key " + Quote(key));
    EXPECT_EQ(warned.exitCode, 0) << warned.output;
    EXPECT_NE(warned.output.find("hubkit: publish: warning: the private key " + key.string() + " can be read by every user"),
              std::string::npos)
        << warned.output;
    // This goes to a folder of its own, because "out" already exists from the publish above and
    // could not show that nothing was written.
    auto refused = Publish(dir_ / "strict", "--strict --sign-key " + Quote(key));
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("hubkit: publish: --strict: the private key "), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(dir_ / "strict")) << "nothing is written";
    // The same key and the same options now pass, so the file mode was the one reason for the
    // refusal.
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    auto quiet = Publish(dir_ / "strict", "--strict --sign-key " + Quote(key));
    EXPECT_EQ(quiet.exitCode, 0) << quiet.output;
    EXPECT_EQ(quiet.output.find("warning"), std::string::npos) << quiet.output;
}

TEST_F(PublishTest, SignKeySignsTheCodeFilesOfTheBytesPackagesAndATamperedByteFails) {
    // The marker is followed by the module's name and version, each ended by a zero byte. The
    // zeros are added as single characters because a literal converted to a string would stop at
    // the first one. "Logic" and "2.1" come back in the binding checked below.
    Write(src_ / "mainapp/bytes/logic.bytes", std::string("main module bytes ") + HUBKIT_MODULE_NOTE_MARKER + '\0' +
                                                  "Logic" + '\0' + "2.1" + '\0' + " more bytes");
    // This file has no marker of its own, yet it is expected to be bound to the module that lies
    // in the same package.
    Write(src_ / "mainapp/bytes/deep/libc.bytes", "hubkit-symbol-manifest 1\nimage libc\n");
    Write(src_ / "level4/level4bytes/level4.bytes", "sub app code");
    // The extension matches but the folder does not: this one must come out unsigned.
    Write(src_ / "mainapp/mainappraw/not-code.bytes", "raw file");
    ASSERT_EQ(RunHubkit("keygen --out " + Quote(dir_ / "keys")).exitCode, 0);
    // The first 44 characters are the key; the line feed after them is left out.
    auto key = services::CodePublicKey::FromBase64(Read(dir_ / "keys/module-signing.pub").substr(0, 44)).value();
    services::CodeKeyRing keys;
    keys.Add(key);
    // Taken after the additions and before the publish, the snapshot serves twice: to show that
    // signing leaves the sources alone, and as the original code that each signed file must give
    // back.
    const auto source = Snapshot(src_);

    auto run = Publish(dir_ / "out", "--sign-key " + Quote(dir_ / "keys/module-signing.key"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Snapshot(src_), source) << "the sources stay as they were";
    fs::path version = dir_ / "out/android/test/21";
    fs::path data = dir_ / "data";
    for (const char* package : {"bytes.zip", "level4bytes.zip", "mainappraw.zip"}) {
        hub::ZipExtractor::Options options;
        options.durability = hub::ZipDurability::Fast;
        ASSERT_TRUE(hub::ZipExtractor::Extract((version / package).string(), data.string(), options).ok()) << package;
    }
    // The span copies nothing, so the string passed in has to stay alive while the span is used.
    auto bytes = [](const std::string& text) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    const std::string list = Read(version / "mainapp.txt") + Read(version / "level4.txt");
    for (const char* path : {"bytes/logic.bytes", "bytes/deep/libc.bytes", "level4bytes/level4.bytes"}) {
        SCOPED_TRACE(path);
        const std::string loose = Read(version / path);
        EXPECT_EQ(Read(data / path), loose) << "the package and the loose copy are the same bytes";
        auto verified = keys.VerifyCode(bytes(loose));
        ASSERT_TRUE(verified) << verified.message();
        // rfind with position 0 is a test for a prefix. "level4bytes/level4.bytes" belongs to
        // level4, and the other two to mainapp. The app is put back in front of the path to find
        // the source: bytes/logic.bytes is mainapp/bytes/logic.bytes there.
        const std::string app = std::string(path).rfind("level4", 0) == 0 ? "level4" : "mainapp";
        // Signing adds to the file but must not alter the code in it, so the payload equals the
        // source byte for byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(verified->payload.data()), verified->payload.size()),
                  source.at(app + "/" + path));
        // Each file is signed as itself, and the image for the module beside it; the sub app's
        // file declares no module.
        const services::CodeBinding binding{path, app == "mainapp" ? "Logic" : "", app == "mainapp" ? "2.1" : ""};
        EXPECT_EQ(verified->binding, binding);
        // The digest in the list is that of the signed file, since that is what a hub downloads
        // and compares.
        EXPECT_NE(list.find(std::string(path) + "|" + Md5sum(version / path)), std::string::npos) << "listed signed";
        // One bit is flipped at the start, in the middle and at the end, and each change alone
        // must make the check fail.
        for (size_t at : {size_t{0}, loose.size() / 2, loose.size() - 1}) {
            std::string tampered = loose;
            tampered[at] ^= 0x01;
            EXPECT_FALSE(keys.VerifyCode(bytes(tampered))) << "byte " << at;
        }
    }
    EXPECT_EQ(Read(version / "mainappraw/not-code.bytes"), "raw file") << "only the bytes packages hold code";
    // A file in the same code folder without the .bytes extension is published as it is.
    EXPECT_EQ(Read(version / "bytes/logic.dll"), "code module");

    // A file that is no key is refused before anything is written.
    auto bad = Publish(dir_ / "out2", "--sign-key " + Quote(src_ / "mainapp/bytes/logic.dll"));
    EXPECT_EQ(bad.exitCode, 2) << bad.output;
    EXPECT_NE(bad.output.find("not a PEM private key"), std::string::npos) << bad.output;
    EXPECT_FALSE(fs::exists(dir_ / "out2"));
}

TEST_F(PublishTest, SignKeySignsAStatementPerAppThatNamesTheListFilesPackagesAndDescriptions) {
    ASSERT_EQ(RunHubkit("keygen --out " + Quote(dir_ / "keys")).exitCode, 0);
    services::CodeKeyRing keys;
    keys.Add(services::CodePublicKey::FromBase64(Read(dir_ / "keys/module-signing.pub").substr(0, 44)).value());
    const std::string sign = "--sign-key " + Quote(dir_ / "keys/module-signing.key");
    const fs::path version = dir_ / "out/android/test/21";
    // Checks a statement against the app, platform, channel and version folder it is expected to
    // be for, so the folder number passed has to be the one that was published.
    auto statementOf = [&](const fs::path& file, const std::string& app, int folder) {
        return hub::ContentTrust::Check(Read(file), {app, "android", "test", folder}, keys, 0, 0);
    };

    auto run = Publish(dir_ / "out", sign + " --expires-days 3 --builtin-into " + Quote(dir_ / "StreamingAssets"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* app : {"mainapp", "level4"}) {
        SCOPED_TRACE(app);
        auto statement = statementOf(version / (std::string(app) + ".txt.sig"), app, 21);
        ASSERT_TRUE(statement) << statement.message();
        EXPECT_EQ(statement->contentVersion, 1) << "the first statement in OUT";
        EXPECT_TRUE(hub::CheckSigned("list", Read(version / (std::string(app) + ".txt")), statement->list));
        const auto listed = ContentLayout::ParseFileList(Read(version / (std::string(app) + ".txt"))).value();
        // Equal counts and a successful lookup of each listed path together show that the
        // statement names the listed files and no others; at() throws when one is missing.
        ASSERT_EQ(statement->files.size(), listed.size());
        for (const auto& entry : listed) EXPECT_TRUE(hub::CheckSignedFile((version / entry.path).string(), statement->files.at(entry.path))) << entry.path;
        // The loop below would pass without checking anything if the statement named no packages.
        EXPECT_FALSE(statement->packages.empty());
        for (const auto& [name, item] : statement->packages) {
            EXPECT_TRUE(hub::CheckSignedFile((version / name).string(), item)) << name;
            // A description is filed under its package's name with .txt added: mainapp.zip has
            // mainapp.zip.txt.
            EXPECT_TRUE(hub::CheckSignedFile((version / (name + ".txt")).string(), statement->descriptions.at(name + ".txt")));
        }
        // Three days on, at the next midnight (UTC).
        const int64_t now = engine::WallClock::SystemNowMs();
        // A day is 86400000 ms. Published on day 0 at 15:00, three days on is day 3 at 15:00 and
        // the next midnight begins day 4, which is 3 days and 9 hours away and so between the two
        // bounds.
        EXPECT_GE(statement->expiresMs, now + 3 * 86400000LL);
        EXPECT_LE(statement->expiresMs, now + 4 * 86400000LL);
        // Unix time counts from a midnight in UTC, so a whole number of days is a midnight again.
        EXPECT_EQ(statement->expiresMs % 86400000LL, 0);
    }
    EXPECT_EQ(Read(dir_ / "StreamingAssets/mainapp.txt.sig"), Read(version / "mainapp.txt.sig")) << "built in beside its list";
    // The list format is unchanged: a hub that knows nothing of statements reads the same list.
    EXPECT_EQ(Read(version / "mainapp.txt").find("sig"), std::string::npos);

    // Publishing into the same OUT again counts the version on, in another version folder too;
    // --content-version sets it.
    ASSERT_EQ(Publish(dir_ / "out", sign).exitCode, 0);
    EXPECT_EQ(statementOf(version / "mainapp.txt.sig", "mainapp", 21)->contentVersion, 2);
    auto other = RunHubkit("publish --source " + Quote(src_) + " --out " + Quote(dir_ / "out") +
                           " --version 22 --channel test " + sign);
    ASSERT_EQ(other.exitCode, 0) << other.output;
    EXPECT_EQ(statementOf(dir_ / "out/android/test/22/mainapp.txt.sig", "mainapp", 22)->contentVersion, 3);
    ASSERT_EQ(Publish(dir_ / "out", sign + " --content-version 40").exitCode, 0);
    EXPECT_EQ(statementOf(version / "level4.txt.sig", "level4", 21)->contentVersion, 40);

    // Two keys sign every statement and code file, so hubs that trust either take them.
    ASSERT_EQ(RunHubkit("keygen --out " + Quote(dir_ / "keys2")).exitCode, 0);
    ASSERT_EQ(Publish(dir_ / "out", sign + " --sign-key " + Quote(dir_ / "keys2/module-signing.key")).exitCode, 0);
    // This ring holds the second key alone, so its success below cannot rest on the first
    // signature. The same file has to pass with either ring.
    services::CodeKeyRing second;
    second.Add(services::CodePublicKey::FromBase64(Read(dir_ / "keys2/module-signing.pub").substr(0, 44)).value());
    EXPECT_TRUE(statementOf(version / "mainapp.txt.sig", "mainapp", 21));
    EXPECT_TRUE(hub::ContentTrust::Check(Read(version / "mainapp.txt.sig"), {"mainapp", "android", "test", 21}, second, 0, 0));
}

} // namespace

namespace {

// A publish for an app says so with --app: the channel it reads is taken, and what it would not
// read or trust (a channel, a version folder, a key, content left unsigned) is warned of; with
// no app and no channel, the production default is pointed out.
TEST_F(PublishTest, WithAnAppThePublishTakesItsChannelAndWarnsOfWhatItWouldNotReadOrTrust) {
    ASSERT_EQ(RunHubkit("keygen --out " + Quote(dir_ / "keys")).exitCode, 0);
    // The app below trusts the first pair; this second pair stands for a key it does not know.
    ASSERT_EQ(RunHubkit("keygen --out " + Quote(dir_ / "other")).exitCode, 0);
    const std::string key = Read(dir_ / "keys/module-signing.pub");
    const fs::path app = dir_ / "app";
    // The two settings decide what the app reads: the test channel, and version folder 21.
    Write(app / "StreamingAssets/config.json", R"({"DebugMode": true, "wrapVersion": 21})");
    // The key is cut at its line feed, because a JSON string may not contain a raw line break.
    Write(app / "app.json", R"({"settings": {"codeModulePublicKey": ")" + key.substr(0, key.find('\n')) + R"("}})");
    const std::string sign = " --sign-key " + Quote(dir_ / "keys/module-signing.key");
    struct Case {
        std::string arguments;
        std::vector<std::string> warnings;  // parts of the warnings expected; none when empty
        std::string channel = "test";       // the channel written
    };
    // The first case fits the app in every respect and must stay silent. The next four each depart
    // from it in one point: channel, version folder, no signature, and another key. The last has
    // neither an app nor a channel.
    const std::vector<Case> cases = {
        {"--version 21 --app " + Quote(app) + sign, {}},
        {"--version 21 --channel production --app " + Quote(app) + sign,
         {"reads the \"test\" channel, not \"production\""},
         "production"},
        {"--version 4 --app " + Quote(app) + sign, {"reads version folder 21, not 4"}},
        {"--version 21 --app " + Quote(app), {"trusts a key (codeModulePublicKey), but nothing is signed"}},
        {"--version 21 --app " + Quote(app) + " --sign-key " + Quote(dir_ / "other/module-signing.key"),
         {"is not a key the app " + app.string() + " trusts"}},
        {"--version 21", {"publishing the \"production\" channel, the default"}, "production"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // A clean output matters twice. Signed statements left by an earlier case would bring a
        // warning of their own in the unsigned cases, and a leftover channel folder would satisfy
        // the directory check.
        fs::remove_all(dir_ / "out");
        auto run = RunHubkit("publish --source " + Quote(src_) + " --out " + Quote(dir_ / "out") + " " + c.arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // As in the channel test, this holds in both directions, and the exit code stays 0 even
        // when there are warnings.
        EXPECT_EQ(run.output.find("hubkit: publish: warning: ") != std::string::npos, !c.warnings.empty()) << run.output;
        for (const auto& warning : c.warnings) EXPECT_NE(run.output.find(warning), std::string::npos) << run.output;
        EXPECT_TRUE(fs::is_directory(dir_ / "out/android" / c.channel)) << run.output;
    }
    // Unsigned into a tree that holds signed statements: they would no longer match.
    fs::remove_all(dir_ / "out");
    ASSERT_EQ(Publish(dir_ / "out", sign).exitCode, 0);
    auto unsigned_ = Publish(dir_ / "out");
    EXPECT_NE(unsigned_.output.find("holds signed statements for these apps, but nothing is signed"), std::string::npos)
        << unsigned_.output;
}

// --dry-run says which files a publish would add or change in OUT and writes nothing; the same
// input again changes nothing.
TEST_F(PublishTest, ADryRunNamesWhatWouldChangeAndWritesNothing) {
    ASSERT_EQ(Publish(dir_ / "out").exitCode, 0);
    const auto before = Snapshot(dir_ / "out");
    // A publish of unchanged input gives identical bytes, so comparing with OUT must find nothing
    // new and nothing changed.
    auto same = Publish(dir_ / "out", "--dry-run");
    ASSERT_EQ(same.exitCode, 0) << same.output;
    EXPECT_NE(same.output.find("dry run: 0 new, 0 changed, "), std::string::npos) << same.output;

    // The length stays 3000 and just the bytes differ, so comparing sizes would miss this change.
    Write(src_ / "mainapp/mainappraw/video/intro.mp4", std::string(3000, '\x02'));
    Write(src_ / "mainapp/mainappraw/news.txt", "new");
    auto changed = Publish(dir_ / "out", "--dry-run");
    ASSERT_EQ(changed.exitCode, 0) << changed.output;
    const std::string folder = (dir_ / "out/android/test/21").string();
    // Two edits in the source reach further in the output: the list gets a new digest and a new
    // line, and the package that holds both files changes too. The line feed in the search ends
    // the path, so "mainappraw.zip" cannot be satisfied by "mainappraw.zip.txt".
    for (const std::string& line : {"changed " + folder + "/mainappraw/video/intro.mp4", "new " + folder + "/mainappraw/news.txt",
                                   "changed " + folder + "/mainapp.txt", "changed " + folder + "/mainappraw.zip"})
        EXPECT_NE(changed.output.find("hubkit: publish: " + line + "\n"), std::string::npos) << line << "\n" << changed.output;
    EXPECT_EQ(Snapshot(dir_ / "out"), before) << "a dry run writes nothing";
}

// --prune KEEP removes the old version folders of the channel, but never the one just
// published nor the one the app still reads.
TEST_F(PublishTest, PruneKeepsTheNewestVersionsAndTheOneTheAppReads) {
    const fs::path app = dir_ / "app";
    // The app still reads version folder 2, which is older than the versions that --prune 2 would
    // keep by itself.
    Write(app / "StreamingAssets/config.json", R"({"DebugMode": true, "wrapVersion": 2})");
    for (int version : {1, 2, 3, 4, 5})
        ASSERT_EQ(RunHubkit("publish --source " + Quote(src_) + " --out " + Quote(dir_ / "out") + " --channel test --version " +
                            std::to_string(version))
                      .exitCode,
                  0);
    fs::create_directories(dir_ / "out/android/test/notes");  // not a version folder: left alone
    // No channel is given, so it comes from the app. Keeping two spares 5 and 4, version 3 has
    // just been published and the app reads 2, which leaves 1 as the one to go.
    auto pruned = RunHubkit("publish --source " + Quote(src_) + " --out " + Quote(dir_ / "out") +
                            " --version 3 --app " + Quote(app) + " --prune 2 2>&1");
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_ / "out/android/test")) left.insert(entry.path().filename().string());
    // Comparing the whole set catches both a folder removed by mistake and one left behind.
    EXPECT_EQ(left, (std::set<std::string>{"2", "3", "4", "5", "notes"})) << pruned.output;
    EXPECT_NE(pruned.output.find("hubkit: publish: pruned " + (dir_ / "out/android/test/1").string()), std::string::npos)
        << pruned.output;
}

} // namespace
