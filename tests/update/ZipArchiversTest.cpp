// Packages as common archivers write them: Zip64 records, data descriptors from a stream. Each is
// made at test time and first checked by the archiver's own reader, so every case here is an
// archive that those readers accept; the extractor must unpack it exactly.

#include "hub/update/ZipExtractor.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

using hubtest::Quote;
using hubtest::RunShell;

// Writes `root` (every file and folder under it, folders ending in "/") from Python's zipfile
// into the archive, each file with Zip64 records. With "-" for the archive it writes to stdout,
// which is not seekable, so every entry gets a data descriptor.
constexpr const char* kPythonWriter = R"(import os, sys, zipfile
root, target = sys.argv[1], sys.argv[2]
stream = sys.stdout.buffer if target == "-" else open(target, "wb")
with zipfile.ZipFile(stream, "w") as archive:
    for folder, subfolders, names in sorted(os.walk(root)):
        subfolders.sort()
        relative = os.path.relpath(folder, root)
        if relative != ".":
            archive.mkdir(relative.replace(os.sep, "/"))
        for index, name in enumerate(sorted(names)):
            path = os.path.join(folder, name)
            info = zipfile.ZipInfo.from_file(path, os.path.relpath(path, root))
            info.compress_type = zipfile.ZIP_DEFLATED if index % 2 == 0 else zipfile.ZIP_STORED
            with open(path, "rb") as source, archive.open(info, "w", force_zip64=True) as entry:
                entry.write(source.read())
)";

// Exits non-zero unless Python's zipfile reads every entry back with its checksum.
constexpr const char* kPythonCheck = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    sys.exit(0 if archive.testzip() is None else 1)
)";

struct Archiver {
    std::string name;
    bool needsZipTool;
    // A shell command run in the source folder, writing the archive to `$OUT`.
    std::string command;
};

void PrintTo(const Archiver& archiver, std::ostream* out) { *out << archiver.name; }

bool HaveZipTools() { return RunShell("command -v zip >/dev/null && command -v unzip >/dev/null").exitCode == 0; }

class ZipArchiversTest : public ::testing::TestWithParam<Archiver> {
protected:
    void SetUp() override {
        if (GetParam().needsZipTool && !HaveZipTools())
            GTEST_SKIP() << "the zip and unzip tools are not installed (apt-get install zip unzip)";
        hubtest::WriteFile(dir_ / "writer.py", kPythonWriter);
        hubtest::WriteFile(dir_ / "check.py", kPythonCheck);
        std::mt19937 random(5);
        std::string noise(300000, '\0');
        for (auto& c : noise) c = static_cast<char>(random());
        files_ = {
            {"level1/a.bundle", noise},
            {"level1/sub/deeper/text.txt", std::string(200000, 'q')},
            {"level1/empty.txt", ""},
            {"level1raw/notes.txt", "hello\n"},
        };
        for (const auto& [path, bytes] : files_) hubtest::WriteFile(dir_ / "src" / path, bytes);
        fs::create_directories(dir_ / "src/level1/nothing");
    }

    hubtest::TempDir dir_{"hubkit-archivers"};
    std::map<std::string, std::string> files_;
};

TEST_P(ZipArchiversTest, UnpacksWhatTheArchiversOwnReadersAccept) {
    const fs::path archive = dir_ / "package.zip";
    auto made = RunShell("cd " + Quote(dir_ / "src") + " && OUT=" + Quote(archive) + " && " + GetParam().command);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    auto python = RunShell("python3 " + Quote(dir_ / "check.py") + " " + Quote(archive));
    ASSERT_EQ(python.exitCode, 0) << "Python's zipfile refuses the archive: " << python.output;
    if (HaveZipTools()) {
        auto unzip = RunShell("unzip -tq " + Quote(archive));
        ASSERT_EQ(unzip.exitCode, 0) << "unzip refuses the archive: " << unzip.output;
    }

    hub::ZipExtractor::Options options;
    options.durability = hub::ZipDurability::Fast;
    options.allowedFolders = {"level1", "level1raw"};
    auto result = hub::ZipExtractor::Extract(archive.string(), (dir_ / "out").string(), options);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(result->entries, files_.size());
    for (const auto& [path, bytes] : files_) EXPECT_EQ(hubtest::ReadFile(dir_ / "out" / path), bytes) << path;
    EXPECT_TRUE(fs::is_directory(dir_ / "out/level1/nothing"));
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, ZipArchiversTest,
    ::testing::Values(
        // Zip64 records on every entry, folders included.
        Archiver{"ZipForcedZip64", true, "zip -q -r -fz \"$OUT\" level1 level1raw"},
        // Written to a pipe: data descriptors after every file's data.
        Archiver{"ZipToAPipe", true, "zip -q -r - level1 level1raw | cat > \"$OUT\""},
        Archiver{"PythonForcedZip64", false, "python3 ../writer.py . \"$OUT\""},
        Archiver{"PythonToAPipe", false, "python3 ../writer.py . - | cat > \"$OUT\""}),
    [](const ::testing::TestParamInfo<Archiver>& param) { return param.param.name; });

} // namespace
