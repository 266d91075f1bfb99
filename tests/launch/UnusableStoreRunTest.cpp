#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The host with a data.db that is not a database: one line says so, the launch goes on to the
// play button without stored values, and the file is left for whoever can make sense of it.
TEST(UnusableStoreRunTest, TheLaunchRunsOnWithOneLineAndTheFileUntouched) {
    hubtest::TempDir temp("hubkit-unusable-store");
    std::string bytes = "this is some other program's file, not a database\n";
    for (int i = 0; i < 200; ++i) bytes += std::to_string(i * 7919) + ";";
    hubtest::WriteFile(temp / "data" / "data.db", bytes);

    auto run = hubtest::RunHubkit("run --clock virtual --offline --stop-at play-button --data " + hubtest::Quote(temp / "data") +
                                  " --cache " + hubtest::Quote(temp / "cache"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("hubkit: reached play-button"), std::string::npos) << run.output;
    std::istringstream lines(run.output);
    int storeLines = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("SQLite") != std::string::npos && line.find("[error]") != std::string::npos) {
            ++storeLines;
            EXPECT_NE(line.find((temp / "data" / "data.db").string() + ": file is not a database"), std::string::npos) << line;
        }
    EXPECT_EQ(storeLines, 1) << run.output;
    EXPECT_EQ(hubtest::ReadFile(temp / "data" / "data.db"), bytes);
}

} // namespace
