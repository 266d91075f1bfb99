// The guides in docs/ stay true to the command they describe: every hubkit command line of their
// shell blocks names a command that exists and only flags its help lists, and every link between
// the guides (and the README's list of them) leads to a file that is there.
#include "tools/HubkitTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace docs_test {

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<fs::path> Guides() {
    std::vector<fs::path> guides;
    for (const auto& entry : fs::directory_iterator(fs::path(HUBKIT_SOURCE_DIR) / "docs"))
        if (entry.path().extension() == ".md") guides.push_back(entry.path());
    std::sort(guides.begin(), guides.end());
    return guides;
}

struct CommandLine {
    std::string where;  // "FILE:LINE"
    std::string text;   // continuations joined
};

// The lines of ```sh blocks (indented ones too, as in a list) that run hubkit, with their
// backslash continuations joined. The bodies of here-documents are file contents, not commands.
std::vector<CommandLine> HubkitLines(const fs::path& guide) {
    std::vector<CommandLine> lines;
    std::istringstream in(Read(guide));
    bool inBlock = false;
    std::string heredocEnd;
    std::string pending;
    int number = 0, pendingStart = 0;
    static const std::regex heredoc(R"(<<-?'?(\w+)'?)");
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (!inBlock) {
            inBlock = trimmed == "```sh";
            continue;
        }
        if (!heredocEnd.empty()) {
            if (trimmed == heredocEnd) heredocEnd.clear();
            continue;
        }
        if (trimmed == "```") {
            inBlock = false;
            continue;
        }
        if (pending.empty()) pendingStart = number;
        const bool continues = !trimmed.empty() && trimmed.back() == '\\';
        pending += continues ? trimmed.substr(0, trimmed.size() - 1) : trimmed;
        if (continues) continue;
        std::smatch match;
        if (std::regex_search(pending, match, heredoc)) heredocEnd = match[1];
        const std::string first = pending.substr(0, pending.find(' '));
        if (first == "hubkit" || (first.size() > 7 && first.ends_with("/hubkit")))
            lines.push_back({guide.filename().string() + ":" + std::to_string(pendingStart), pending});
        pending.clear();
    }
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        if (word.front() == '#') break;
        words.push_back(word);
    }
    return words;
}

TEST(DocsTest, EveryHubkitLineOfTheGuidesUsesACommandAndFlagsThatExist) {
    std::map<std::string, std::string> helps;
    // A placeholder in capitals (DIR, NEWDIR, KEY) is for the reader to fill in; such a line
    // shows a form, not a command to run.
    static const std::regex placeholder(R"((^|[^A-Za-z$_])[A-Z][A-Z_]+([^A-Za-z_]|$))");
    int checked = 0;
    for (const auto& guide : Guides())
        for (const auto& line : HubkitLines(guide)) {
            if (std::regex_search(line.text, placeholder)) continue;
            const auto words = Words(line.text);
            ASSERT_GE(words.size(), 2u) << line.where << ": " << line.text;
            const std::string& command = words[1];
            if (!helps.count(command)) {
                auto run = hubtest::RunChild({HUBKIT_CLI_PATH, "help", command}, false);
                ASSERT_EQ(run.exitCode, 0) << line.where << ": no command \"" << command << "\": " << run.output;
                helps[command] = run.output;
            }
            for (const auto& word : words) {
                if (!word.starts_with("--")) continue;
                const std::string flag = word.substr(0, word.find('='));
                const std::regex listed("(^|[\\s,])" + flag + "([\\s=]|$)");
                EXPECT_TRUE(std::regex_search(helps[command], listed))
                    << line.where << ": hubkit " << command << " has no flag " << flag << ": " << line.text;
            }
            ++checked;
        }
    // The guides show real commands; a parser that found none would pass without checking.
    EXPECT_GT(checked, 0);
}

TEST(DocsTest, TheGuidesLinksAndTheReadmesListLeadToFilesThatExist) {
    static const std::regex link(R"(\]\(([^)#:]+\.md)\))");
    auto check = [](const fs::path& file) {
        const std::string text = Read(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(fs::is_regular_file(file.parent_path() / (*it)[1].str()))
                << file.filename() << " links to " << (*it)[1] << ", which is not there";
    };
    for (const auto& guide : Guides()) check(guide);
    const fs::path readme = fs::path(HUBKIT_SOURCE_DIR) / "README.md";
    check(readme);
    // Every guide is in the README's list, so a newcomer finds it.
    const std::string text = Read(readme);
    for (const auto& guide : Guides())
        EXPECT_TRUE(hubtest::Contains(text, "](docs/" + guide.filename().string() + ")"))
            << guide.filename() << " is not linked from the README";
}

} // namespace docs_test
