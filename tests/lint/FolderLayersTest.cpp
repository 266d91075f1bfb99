// Every folder of the library and the command stands on its own floor: the folders and the
// #include lines between them form no cycle, so each folder can be read, built and tested with
// only the folders below it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One folder's includes of another: the folders and the files that make the edge.
using FolderGraph = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// The project header a line includes ("engine/core/Engine.h"), or empty for any other line.
std::string IncludedPath(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return {};
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return {};
    size_t open = line.find('"', at + 7);
    if (open == std::string::npos || line.find_first_not_of(" \t", at + 7) != open) return {};
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return {};
    return line.substr(open + 1, close - open - 1);
}

// Adds the edges of one file: `folder` is its folder ("hub/net"), `name` how a message names it.
void AddFile(FolderGraph& graph, const std::string& folder, const std::string& name, std::istream& text) {
    graph[folder];
    std::string line;
    while (std::getline(text, line)) {
        std::string included = IncludedPath(line);
        auto slash = included.rfind('/');
        // A bare name is a neighbour in the same folder.
        if (slash == std::string::npos) continue;
        std::string target = included.substr(0, slash);
        if (target != folder) graph[folder][target].push_back(name + " includes " + included);
    }
}

// One cycle of folders (the first folder repeated at the end), or empty when there is none.
std::vector<std::string> FindCycle(const FolderGraph& graph) {
    enum class Mark { Unseen, OnPath, Done };
    std::map<std::string, Mark> marks;
    std::vector<std::string> path, cycle;
    auto visit = [&](auto& self, const std::string& folder) -> bool {
        marks[folder] = Mark::OnPath;
        path.push_back(folder);
        if (auto edges = graph.find(folder); edges != graph.end()) {
            for (const auto& [target, files] : edges->second) {
                if (marks[target] == Mark::OnPath) {
                    auto start = std::find(path.begin(), path.end(), target);
                    cycle.assign(start, path.end());
                    cycle.push_back(target);
                    return true;
                }
                if (marks[target] == Mark::Unseen && self(self, target)) return true;
            }
        }
        path.pop_back();
        marks[folder] = Mark::Done;
        return false;
    };
    for (const auto& [folder, edges] : graph)
        if (marks[folder] == Mark::Unseen && visit(visit, folder)) return cycle;
    return {};
}

FolderGraph GraphOfTree() {
    FolderGraph graph;
    for (const char* top : {"engine", "services", "hub", "tools"}) {
        fs::path root = fs::path(HUBKIT_SOURCE_DIR) / top;
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            fs::path relative = fs::relative(entry.path(), HUBKIT_SOURCE_DIR);
            std::ifstream in(entry.path());
            AddFile(graph, relative.parent_path().generic_string(), relative.generic_string(), in);
        }
    }
    return graph;
}

FolderGraph GraphOf(const std::vector<std::pair<std::string, std::string>>& files) {
    FolderGraph graph;
    for (const auto& [name, text] : files) {
        std::istringstream in(text);
        AddFile(graph, fs::path(name).parent_path().generic_string(), name, in);
    }
    return graph;
}

TEST(FolderLayersTest, TheScannerReadsIncludeLinesAndFindsCycles) {
    EXPECT_EQ(IncludedPath("#include \"engine/core/Engine.h\""), "engine/core/Engine.h");
    EXPECT_EQ(IncludedPath("  #  include \"a/B.h\"  // why"), "a/B.h");
    EXPECT_EQ(IncludedPath("#include <nlohmann/json.hpp>"), "");
    EXPECT_EQ(IncludedPath("// #include \"a/B.h\""), "");
    EXPECT_EQ(IncludedPath("#define X \"a/B.h\""), "");

    // a -> b -> c is a ladder; c -> a closes a cycle; same-folder and bare includes are no edges.
    auto ladder = GraphOf({{"a/A.cpp", "#include \"a/A.h\"\n#include \"b/B.h\"\n"},
                           {"b/B.cpp", "#include \"B.h\"\n#include \"c/C.h\"\n"},
                           {"c/C.h", "#include <string>\n"}});
    EXPECT_TRUE(FindCycle(ladder).empty());
    auto ring = GraphOf({{"a/A.cpp", "#include \"b/B.h\"\n"},
                         {"b/B.cpp", "#include \"c/C.h\"\n"},
                         {"c/C.h", "#include \"a/A.h\"\n"},
                         {"d/D.h", "#include \"a/A.h\"\n"}});
    EXPECT_EQ(FindCycle(ring), (std::vector<std::string>{"a", "b", "c", "a"}));
}

TEST(FolderLayersTest, NoFolderOfTheTreeIncludesItselfThroughAnother) {
    FolderGraph graph = GraphOfTree();
    ASSERT_GT(graph.size(), 10u) << "the scan found almost no folders under " << HUBKIT_SOURCE_DIR;
    std::vector<std::string> cycle = FindCycle(graph);
    std::ostringstream message;
    for (size_t i = 0; i + 1 < cycle.size(); ++i) {
        message << "\n  " << cycle[i] << " -> " << cycle[i + 1] << ":";
        for (const auto& file : graph.at(cycle[i]).at(cycle[i + 1])) message << "\n      " << file;
    }
    EXPECT_TRUE(cycle.empty()) << "a cycle of folders (move the shared piece below its users):" << message.str();
}

} // namespace
