#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The host with a data.db that is not a database: one line says so, the file is kept aside as
// data.db.bad and a new store takes its place, so the next start finds what this one stored and
// extracts the built-in sub app only once.
TEST(UnusableStoreRunTest, TheFileIsKeptAsideOnceAndTheNextStartExtractsNothingAgain) {
    hubtest::TempDir temp("hubkit-unusable-store");
    std::string bytes = "this is some other program's file, not a database\n";
    for (int i = 0; i < 200; ++i) bytes += std::to_string(i * 7919) + ";";
    hubtest::WriteFile(temp / "data" / "data.db", bytes);
    const std::string command = "run --clock virtual --offline --stop-at play-button --data " +
                                hubtest::Quote(temp / "data") + " --cache " + hubtest::Quote(temp / "cache");
    auto storeErrors = [](const std::string& output) {
        std::vector<std::string> found;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.find("SQLite") != std::string::npos && line.find("[error]") != std::string::npos) found.push_back(line);
        return found;
    };
    const std::string extraction = "start copy sub app";

    auto first = hubtest::RunHubkit(command);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("hubkit: reached play-button"), std::string::npos) << first.output;
    auto errors = storeErrors(first.output);
    ASSERT_EQ(errors.size(), 1u) << first.output;
    EXPECT_NE(errors[0].find((temp / "data" / "data.db").string() + ": file is not a database; kept as " +
                             (temp / "data" / "data.db.bad").string() + ", starting a new store"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(hubtest::ReadFile(temp / "data" / "data.db.bad"), bytes);
    EXPECT_NE(first.output.find(extraction), std::string::npos) << first.output;

    auto second = hubtest::RunHubkit(command);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(storeErrors(second.output).empty()) << second.output;
    EXPECT_EQ(second.output.find(extraction), std::string::npos) << "extracted again:\n" << second.output;
    EXPECT_EQ(hubtest::ReadFile(temp / "data" / "data.db.bad"), bytes);
}

} // namespace
