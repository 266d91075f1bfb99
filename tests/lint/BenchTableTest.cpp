// scripts/bench-table.sh turns the "table:" lines of saved benchmark outputs into the README's
// table, between its markers, and leaves the rest of the README as it was. No benchmark runs here:
// the outputs are samples.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The stream is a temporary and closes at the end of the statement, so the text is on disk before
// the script starts. Binary mode keeps the newlines as given, which the exact comparisons need.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, so a failure message that prints the log
// still works when there is none.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BenchTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. An id can come round again, so whatever an earlier run left there is removed
        // first.
        dir = fs::temp_directory_path() / ("hubkit-bench-table-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "results");
    }
    void TearDown() override { fs::remove_all(dir); }
    // Runs the script on the saved outputs; its exit status.
    int Rebuild() {
        // The single quotes keep paths with spaces whole in the shell. `2>` empties the log on
        // each run, so it must be read before the next Rebuild.
        const std::string command = "bash '" + std::string(HUBKIT_SOURCE_DIR) + "/scripts/bench-table.sh' --from '" +
                                    (dir / "results").string() + "' --readme '" + (dir / "README.md").string() +
                                    "' 2>'" + (dir / "log").string() + "'";
        // On Linux this is a wait status: exit code 1 comes back as 256. Only the comparison with
        // 0 is meaningful.
        return std::system(command.c_str());
    }
    fs::path dir;
};

TEST_F(BenchTableTest, TheTableLinesOfTheSavedOutputsBecomeTheReadmesTableAndNothingElseChanges) {
    // This run is the earlier one and its file is written first, yet its row is expected second:
    // the rows follow neither the order of writing nor the time of the run.
    Write(dir / "results/md5_bench.txt",
          "# bench-table: md5_bench, run 2027-01-04 03:00 UTC on 4 cores\n"
          "md5: medians of 5 alternating rounds ...\n"
          "table: md5-1gib | Util.md5file, 1 GiB | md5sum | 1.05x | >= 0.9x\n"
          "# bench-table: exit status 0\n");
    // One good row, one with three cells instead of five, one that repeats a name with another
    // figure, and one where "table:" does not start the line. Only the first may reach the README,
    // so 2.00x wins over 9.99x.
    Write(dir / "results/aaa_bench.txt",
          "# bench-table: aaa_bench, run 2027-01-04 03:10 UTC on 4 cores (15 online)\n"
          "table: first-row | work a | peer | 2.00x | >= 1.0x\n"
          "table: broken | too | few cells\n"
          "table: first-row | the same row again | peer | 9.99x | >= 1.0x\n"
          "not a table: line | x | y | z | w\n");
    // The line has its five cells, so only the file's name can keep it out of the table.
    Write(dir / "results/notes.log", "table: ignored | not an output | - | 1x | -\n");
    const std::string before = "# Title\n\n## Benchmarks\n\n";
    const std::string after = "\n\nThe list of benchmarks.\n";
    Write(dir / "README.md", before + "<!-- bench-table:begin -->\nold table\n<!-- bench-table:end -->" + after);

    ASSERT_EQ(Rebuild(), 0) << Read(dir / "log");
    const std::string readme = Read(dir / "README.md");
    // The sentence above the table spans both runs, from 03:00 to 03:10, and takes "15 online"
    // from the one output that states it.
    const std::string expected =
        before +
        "<!-- bench-table:begin -->\n\n"
        "Run of 2027-01-04 03:00 UTC to 2027-01-04 03:10 UTC on a machine with 4 cores (`nproc`; 15 online), by "
        "`scripts/bench-table.sh`; ratios are peer time / ours unless the row says otherwise.\n\n"
        "| Row | Work | Peer | Figure | Goal |\n"
        "|---|---|---|---|---|\n"
        "| first-row | work a | peer | 2.00x | >= 1.0x |\n"
        "| md5-1gib | Util.md5file, 1 GiB | md5sum | 1.05x | >= 0.9x |\n\n"
        "<!-- bench-table:end -->" +
        after;
    EXPECT_EQ(readme, expected);
    const std::string log = Read(dir / "log");
    // Bad and repeated rows are reported on stderr but do not fail the script, which has already
    // returned 0 above.
    EXPECT_NE(log.find("not a table line: table: broken"), std::string::npos) << log;
    EXPECT_NE(log.find("row first-row is there twice"), std::string::npos) << log;

    // Run again on the same outputs: the same README.
    ASSERT_EQ(Rebuild(), 0);
    // The second run replaces the first one's output, so the blank lines inside the markers must
    // not pile up.
    EXPECT_EQ(Read(dir / "README.md"), expected);
}

TEST_F(BenchTableTest, AReadmeWithoutTheMarkersIsLeftAsItWasAndTheScriptFails) {
    Write(dir / "results/md5_bench.txt", "table: md5-1gib | Util.md5file, 1 GiB | md5sum | 1.05x | >= 0.9x\n");
    Write(dir / "README.md", "# Title\n");
    EXPECT_NE(Rebuild(), 0);
    EXPECT_EQ(Read(dir / "README.md"), "# Title\n");
}

} // namespace
