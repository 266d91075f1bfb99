/*
 * Checks MD5 of text and of files against the published RFC vectors, then checks a file too large
 * for one read against the text digest of the same bytes. The file tests write into a temporary
 * folder owned by the fixture and pass the resulting path on. Errors in opening a file are
 * expected as exceptions, not as an empty digest.
 */
#include "engine/base/Log.h"
#include "hub/util/Util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

using hub::Util;

struct Digest {
    std::string text;
    const char* md5;
};

// The test suite of RFC 1321, appendix A.5.
const std::vector<Digest>& TestSuite() {
    static const std::vector<Digest> suite = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    return suite;
}

class UtilDigestTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("hubkit-md5-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the path is returned for hashing.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    fs::path dir_;
};

TEST_F(UtilDigestTest, TextDigestsMatchTheRfcTestSuite) {
    for (const Digest& d : TestSuite()) EXPECT_EQ(Util::md5(d.text), d.md5) << '"' << d.text << '"';
    EXPECT_EQ(Util::md5("\xe4\xb8\xad"), "aed1dfbc31703955e64806b799b67645") << "the UTF-8 bytes of a Chinese character";
}

TEST_F(UtilDigestTest, FileDigestsMatchTheRfcTestSuite) {
    int i = 0;
    for (const Digest& d : TestSuite()) EXPECT_EQ(Util::md5file(Write("f" + std::to_string(i++), d.text)), d.md5);
}

TEST_F(UtilDigestTest, AFileLargerThanOneReadIsHashedWhole) {
    // The extra 17 bytes keep the size off a round block boundary, so the final read is likely to
    // be a partial one.
    std::string big(5 * 1024 * 1024 + 17, '\0');
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (auto& c : big) c = static_cast<char>(random());
    EXPECT_EQ(Util::md5file(Write("big", big)), Util::md5(big));
}

TEST_F(UtilDigestTest, AFileThatCannotBeOpenedIsTheCallersError) {
    EXPECT_THROW(Util::md5file((dir_ / "missing").string()), std::filesystem::filesystem_error);
    // A folder exists but cannot be hashed, and it raises the same exception type as a missing
    // file.
    EXPECT_THROW(Util::md5file(dir_.string()), std::filesystem::filesystem_error);
}

TEST_F(UtilDigestTest, AReadOnlyFileIsHashed) {
    std::string path = Write("ro", "abc");
    // Leaves only the owner's read permission, so opening the file must not ask for write access.
    fs::permissions(path, fs::perms::owner_read);
    EXPECT_EQ(Util::md5file(path), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
