// Rules of the source tree that the compiler does not enforce.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The text of a source file with its line comments blanked, so prose may name what code may not do.
std::string CodeOf(const fs::path& file) {
    std::ifstream in(file);
    std::string line, code;
    while (std::getline(in, line)) {
        auto comment = line.find("//");
        if (comment != std::string::npos) line.erase(comment);
        code += line + "\n";
    }
    return code;
}

// The line numbers of every if/while/switch condition in `code` that holds a co_await.
std::vector<size_t> AwaitsInConditions(const std::string& code) {
    static const std::regex keyword(R"(\b(if|while|switch)\s*\()");
    std::vector<size_t> lines;
    for (std::sregex_iterator it(code.begin(), code.end(), keyword), end; it != end; ++it) {
        size_t open = it->position() + it->length() - 1;
        size_t close = open;
        for (int depth = 0; close < code.size(); ++close) {
            if (code[close] == '(') ++depth;
            if (code[close] == ')' && --depth == 0) break;
        }
        if (code.substr(open, close - open).find("co_await") != std::string::npos)
            lines.push_back(1 + std::count(code.begin(), code.begin() + it->position(), '\n'));
    }
    return lines;
}

// g++ 12 miscompiles a co_await inside the condition of an if, while or switch: the operation
// never gets past it. The result must be taken into a local first.
TEST(SourceRulesTest, NoCoAwaitInsideAConditionAnywhereInTheTree) {
    std::vector<std::string> offenders;
    for (const char* folder : {"engine", "services", "hub", "tools", "tests", "bench", "fuzz"}) {
        fs::path root = fs::path(HUBKIT_SOURCE_DIR) / folder;
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            if (entry.path().filename() == "SourceRulesTest.cpp") continue;  // its own cases are strings
            std::string code = CodeOf(entry.path());
            for (size_t line : AwaitsInConditions(code))
                offenders.push_back(fs::relative(entry.path(), HUBKIT_SOURCE_DIR).string() + ":" + std::to_string(line));
        }
    }
    std::ostringstream list;
    for (auto& o : offenders) list << "\n  " << o;
    // The scanner itself, on the shapes it must tell apart.
    EXPECT_EQ(AwaitsInConditions("if (!co_await Check()) co_return;\nwhile (busy) co_await NextFrame();\n"
                                 "while (f(co_await g())) {}\nif (a) {\n co_await b;\n}\n"),
              (std::vector<size_t>{1, 3}));
    EXPECT_TRUE(offenders.empty()) << "co_await inside a condition (take the result into a local first):" << list.str();
}

} // namespace
