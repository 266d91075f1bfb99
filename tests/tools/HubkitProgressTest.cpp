/*
 * Runs the real command-line tool up to the play button and checks how it reports progress in its
 * captured output. The same arguments are used twice, once with the child on a terminal and once
 * on a pipe, since the two print progress differently: a redrawn bar with a percent label, or
 * plain lines.
 */
#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>

namespace {

class HubkitProgressTest : public ::testing::Test {
protected:
    std::vector<std::string> Arguments() const {
        return {HUBKIT_CLI_PATH, "run", "--clock", "virtual", "--stop-at", "play-button", "--data", (temp_ / "data").string(),
                "--cache", (temp_ / "cache").string()};
    }
    hubtest::TempDir temp_{"hubkit-progress"};
};

// On a terminal each drawing of the bar states the fill its label says: the bar's 40 cells and
// the label's whole percent name ranges of fill that overlap.
TEST_F(HubkitProgressTest, OnATerminalTheBarAndItsLabelAgree) {
    auto run = hubtest::RunChild(Arguments(), true);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::regex frame("\\[([#.]{40})\\] ([0-9]+)%");
    int frames = 0;
    bool full = false;
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), frame); it != std::sregex_iterator(); ++it) {
        std::string bar = (*it)[1];
        int filled = static_cast<int>(std::count(bar.begin(), bar.end(), '#'));
        int percent = std::stoi((*it)[2]);
        // Both figures are taken as rounded down, so each stands for a range. 20 cells mean 0.5 to
        // 0.525 and 51% means 0.51 to 0.52, which overlap. With 53% the low end, 0.53, would pass
        // the high end, 0.525, and the check fails.
        double low = std::max(filled / 40.0, percent / 100.0);
        double high = std::min((filled + 1) / 40.0, (percent + 1) / 100.0);
        EXPECT_LT(low, high) << filled << " cells filled, labelled " << percent << "%";
        full = full || (filled == 40 && percent == 100);
        ++frames;
    }
    // Guards against a pass with few or no bars matched, when the loop would have checked next to
    // nothing.
    EXPECT_GT(frames, 10) << run.output;
    EXPECT_TRUE(full) << "the bar ends full, and says so";
}

// Without a terminal a line is printed per tenth of the bar, in order, up to 100%.
TEST_F(HubkitProgressTest, OffATerminalOneLineATenth) {
    auto run = hubtest::RunChild(Arguments(), false);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::regex progress("progress ([0-9]+)%");
    std::vector<int> tenths;
    std::istringstream lines(run.output);
    // Whole division turns 37% into tenth 3 and 100% into tenth 10, so there are at most eleven
    // values, 0 to 10.
    for (std::string line; std::getline(lines, line);)
        if (std::smatch m; std::regex_match(line, m, progress)) tenths.push_back(std::stoi(m[1]) / 10);
    // This has to stop the test, as front() and back() below need an element.
    ASSERT_FALSE(tenths.empty()) << run.output;
    EXPECT_LE(tenths.size(), 11u);
    // Sorted with no equal neighbours means strictly rising. A skipped tenth is allowed.
    EXPECT_TRUE(std::is_sorted(tenths.begin(), tenths.end()) &&
                std::adjacent_find(tenths.begin(), tenths.end()) == tenths.end())
        << "each tenth once, in order";
    EXPECT_EQ(tenths.front(), 0);
    EXPECT_EQ(tenths.back(), 10);
    EXPECT_EQ(run.output.find("\033["), std::string::npos) << "no terminal codes in a pipe";
}

} // namespace
