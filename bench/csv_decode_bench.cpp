// Compares CSV::Decode with Python's csv module on the same 50 MB table (written once to a
// temporary file: ids, words, numbers, quoted fields holding commas and doubled quotes, rows
// ending in CR LF, so both readers see the same rows). Each round reads the file first and times
// only the decoding: here CSV::Decode over the bytes in memory, there csv.reader over the text
// already in memory, inside a python3 process that prints its own time. The rounds alternate so
// both run on the same warm machine; the medians are compared (target: hubkit at least as fast,
// ratio python / hubkit >= 1.0). Both must find the same number of rows and fields.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchFiles.h"
#include "bench/lib/BenchTiming.h"
#include "engine/base/Log.h"
#include "hub/util/CSV.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr size_t kFileBytes = 50u << 20;
constexpr int kRounds = 5;

const char* const kWords[] = {"apple", "level", "sprite", "bundle", "star", "ocean", "dragon", "coin",
                              "猫", "puzzle", "forest", "rocket"};

std::string MakeTable() {
    std::mt19937_64 random(20240612);
    std::string text;
    text.reserve(kFileBytes + 256);
    text += "id,name,kind,score,price,note,tags,flag\r\n";
    for (uint64_t id = 1; text.size() < kFileBytes; ++id) {
        text += std::to_string(id);
        text += ',';
        text += kWords[random() % 12];
        text += '_';
        text += std::to_string(random() % 1000);
        text += ',';
        text += kWords[random() % 12];
        text += ',';
        text += std::to_string(random() % 100000);
        text += ',';
        text += std::to_string(random() % 100) + "." + std::to_string(random() % 100);
        text += ',';
        switch (random() % 4) {
        case 0: text += "\"a, b and c\""; break;
        case 1: text += "\"say \"\"hi\"\"\""; break;
        case 2: text += "plain"; break;
        default: break;  // empty
        }
        text += ',';
        text += "\"";
        text += kWords[random() % 12];
        text += ",";
        text += kWords[random() % 12];
        text += "\"";
        text += ',';
        text += (random() & 1) ? "true" : "false";
        text += "\r\n";
    }
    return text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Decoded {
    double seconds = -1;
    size_t rows = 0;
    size_t fields = 0;
};

Decoded Hubkit(const fs::path& file) {
    const std::string text = ReadFile(file);
    Decoded d;
    auto start = Clock::now();
    std::optional<hub::CSV::Rows> rows = hub::CSV::Decode(text);
    d.seconds = bench::SecondsSince(start);
    d.rows = rows->size();
    for (const auto& row : *rows) d.fields += row.size();
    return d;
}

Decoded Python(const fs::path& script, const fs::path& file) {
    Decoded d;
    const std::string command = "python3 '" + script.string() + "' '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return d;
    double seconds = -1;
    unsigned long long rows = 0, fields = 0;
    if (std::fscanf(pipe, "%lf %llu %llu", &seconds, &rows, &fields) == 3) {
        d.seconds = seconds;
        d.rows = rows;
        d.fields = fields;
    }
    pclose(pipe);
    return d;
}

} // namespace

int main() {
    engine::Log::SetStderrEnabled(false);
    if (!bench::HaveTool("python3")) {
        std::printf("csv: python3 not found; nothing to compare with\n");
        return 0;
    }
    fs::path dir = fs::temp_directory_path() / ("hubkit-csv-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const fs::path file = dir / "table.csv";
    const fs::path script = dir / "decode.py";
    std::ofstream(file, std::ios::binary) << MakeTable();
    std::ofstream(script) << "import csv, io, sys, time\n"
                             "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
                             "source = io.StringIO(text, newline='')\n"
                             "start = time.perf_counter()\n"
                             "rows = list(csv.reader(source))\n"
                             "seconds = time.perf_counter() - start\n"
                             "print(seconds, len(rows), sum(len(r) for r in rows))\n";
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
    std::printf("csv: a %.1f MB table in %s, %d alternating rounds\n", mb, dir.c_str(), kRounds);

    std::vector<double> ours, theirs;
    Decoded last[2];
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        last[0] = Hubkit(file);
        last[1] = Python(script, file);
        ok = last[1].seconds >= 0 && last[0].rows == last[1].rows && last[0].fields == last[1].fields;
        ours.push_back(last[0].seconds);
        theirs.push_back(last[1].seconds);
    }
    fs::remove_all(dir);
    if (!ok) {
        std::printf("csv: the readers disagree or python failed (hubkit %zu rows %zu fields, python %zu rows %zu fields)\n",
                    last[0].rows, last[0].fields, last[1].rows, last[1].fields);
        return 1;
    }
    const double a = bench::Median(ours), b = bench::Median(theirs);
    const double ratio = b / a;
    std::printf("csv: %zu rows, %zu fields; CSV::Decode %.3f s (%.0f MB/s), python csv %.3f s (%.0f MB/s), "
                "ratio python / hubkit %.2f (target >= 1.0)\n",
                last[0].rows, last[0].fields, a, mb / a, b, mb / b, ratio);
    bench::PrintPeakRss();
    bench::TableLine("csv-decode-52mb", "CSV::Decode, 52 MB table", "python3 csv module", bench::Figure("%.2fx", ratio),
                     ">= 1.0x");
    return ratio >= 1.0 ? 0 : 2;
}
