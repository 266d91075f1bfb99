#include "update/UpdaterTestSupport.h"

#include "engine/thread/ThreadPool.h"
#include "hub/net/FileWriter.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <algorithm>
#include <filesystem>

namespace updatetest {
namespace {

using hub::AppUpdateAndDownloader;

const std::string kFolder = "android/production/21/";

// The threads of this process right now.
size_t ThreadsNow() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

class ManyFilesUpdateTest : public UpdaterTest {};

// Every downloaded file is written by the few writer threads the process shares, and the hashing
// runs on the shared pool: an update of thousands of files starts a handful of threads, not one
// per file, and still puts every file in place.
TEST_F(ManyFilesUpdateTest, AnUpdateOfTwoThousandFilesStartsOnlyAFewThreads) {
    UseServers({primary.base()});
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 2000; ++i) files.emplace_back("mainapp/f" + std::to_string(i) + ".bundle", "body of " + std::to_string(i));
    primary.PublishApp(kFolder, "mainapp", files, true);

    const size_t before = ThreadsNow();
    size_t peak = before;
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] {
        peak = std::max(peak, ThreadsNow());
        return Finished();
    }, 600));
    ASSERT_EQ(calls.back(), "complete:mainapp");
    for (int i : {0, 999, 1999}) EXPECT_EQ(Read(data() / files[i].first), files[i].second);

    EXPECT_LE(hub::FileWriter::writerThreads(), hub::FileWriter::kWriterThreads);
    // At most the writers and the shared pool, and a couple for the transfers' own use.
    const size_t bound = hub::FileWriter::kWriterThreads + engine::ThreadPool::Shared().maxThreads() + 2;
    EXPECT_LE(peak - before, bound) << "threads went from " << before << " to " << peak;
}

} // namespace
} // namespace updatetest
