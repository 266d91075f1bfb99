// The update check runs on workers while frames go on: the jobs it hands out, how it sorts out
// every way a listed file can stand, and what it logs of the list.

#include "update/UpdaterTestSupport.h"
#include "hub/base/KnownDigests.h"

#include "engine/anim/Tween.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/ui/Image.h"
#include "hub/core/Loom.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/UpdateCheck.h"
#include "hub/base/KnownDigests.h"
#include "hub/update/WorkerJobs.h"
#include "hub/update/ZipExtractor.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace updatetest {
// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace update_check_test {

using hub::AppUpdateAndDownloader;
using Files = std::vector<std::pair<std::string, std::string>>;

// Requests carry this prefix after their leading slash. Fetched() strips it, so that what the
// server was asked for compares directly with the paths of a file list.
const std::string kFolder = "android/production/21/";

// An empty component, there to give the routines under test something to be started on and stopped
// from.
class Owner : public engine::Component {};

// What the steps below leave for their test to look at.
struct Outcome {
    // One slot per job. Each job writes its own slot, so the vector needs no lock, and a slot
    // still holding the default id shows that its job did not run.
    std::vector<std::thread::id> threads = std::vector<std::thread::id>(6);
    // Atomic because jobs on different threads set these flags and block on them with wait() and
    // notify_all().
    std::atomic<bool> started{false}, thrown{false}, otherEnded{false}, skippedRan{false};
    // A sample of otherEnded taken inside the catch. Looking at otherEnded after the test's wait
    // would prove nothing, as the job could have ended in between.
    bool endedBeforeTheCatch = false;
    std::atomic<bool> ended{false};
    std::string caught;
    // Set as the last statement of each routine, so it tells a routine that ran to its end from
    // one that is still suspended or was stopped.
    bool resumed = false;
};

// The routine takes the shared_ptr by value and each job copies it, so the Outcome outlives
// whichever of routine, job and fixture ends last.
engine::Routine RecordThreads(std::shared_ptr<Outcome> out) {
    std::vector<hub::WorkerJob> jobs;
    for (size_t i = 0; i < out->threads.size(); ++i)
        jobs.emplace_back([out, i](const hub::WorkerStop&) { out->threads[i] = std::this_thread::get_id(); });
    co_await hub::RunOnWorkers(std::move(jobs));
    out->resumed = true;
}

// On two threads the first job throws while the second runs, which ends only after that; on one
// thread a job that throws leaves the next one unstarted.
engine::Routine OneJobThrows(std::shared_ptr<Outcome> out) {
    std::vector<hub::WorkerJob> jobs;
    jobs.emplace_back([out](const hub::WorkerStop&) {
        // Holding the throw back until the other job has started keeps that job from being skipped
        // as unstarted. wait(false) returns at once if the flag is already true, so it does not
        // matter which thread gets here first.
        out->started.wait(false);
        // The flag has to be raised before the throw, since no statement of this job runs after
        // it.
        out->thrown.store(true);
        out->thrown.notify_all();
        throw std::runtime_error("boom");
    });
    jobs.emplace_back([out](const hub::WorkerStop&) {
        out->started.store(true);
        out->started.notify_all();
        out->thrown.wait(false);
        out->otherEnded.store(true);
    });
    try {
        // Two threads are required: with one, the first job would wait forever for a second job
        // that cannot start.
        co_await hub::RunOnWorkers(std::move(jobs), 2);
        // Reached if the await swallows the exception. The result would then begin with "nothing"
        // and fail the test's comparison.
        out->caught = "nothing";
    } catch (const std::runtime_error& e) {
        out->caught = e.what();
        out->endedBeforeTheCatch = out->otherEnded.load();
    }
    // On one thread, the jobs after the one that throws never start.
    std::vector<hub::WorkerJob> inTurn;
    inTurn.emplace_back([](const hub::WorkerStop&) { throw std::runtime_error("boom again"); });
    inTurn.emplace_back([out](const hub::WorkerStop&) { out->skippedRan.store(true); });
    try {
        co_await hub::RunOnWorkers(std::move(inTurn), 1);
    } catch (const std::runtime_error& e) {
        // Appended rather than assigned, so one string shows both failures in order: "boom, boom
        // again".
        out->caught += std::string(", ") + e.what();
    }
    out->resumed = true;
}

engine::Routine RunsUntilStopped(std::shared_ptr<Outcome> out) {
    std::vector<hub::WorkerJob> jobs;
    jobs.emplace_back([out](const hub::WorkerStop& stop) {
        while (!stop.load()) std::this_thread::yield();
        out->ended.store(true);
        // The test's own thread may be blocked in ended.wait(), and without the notification it
        // might not wake.
        out->ended.notify_all();
    });
    co_await hub::RunOnWorkers(std::move(jobs));
    out->resumed = true;
}

// Runs the routines above on a virtual-clock engine. A test starts a routine on `owner`, steps
// frames until `out` shows the end, and then reads the rest of `out`.
class WorkerJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        owner = engine::GameObject::Create("Owner")->AddComponent<Owner>();
    }
    // Worker threads must be gone before the engine is reset, or a job could still be running when
    // the next test begins.
    void TearDown() override {
        while (hub::Loom::numThreads() > 0) std::this_thread::yield();
        engine::Engine::Reset(engine::ClockKind::Virtual);
    }
    bool RunUntil(const std::function<bool()>& done) { return engine::Engine::Instance().RunUntil(done, 600); }
    Owner* owner = nullptr;
    std::shared_ptr<Outcome> out = std::make_shared<Outcome>();
};

TEST_F(WorkerJobsTest, JobsRunOffTheMainThreadAndTheStepGoesOnOnceAllHaveEnded) {
    owner->StartRoutine(RecordThreads(out));
    ASSERT_TRUE(RunUntil([&] { return out->resumed; }));
    for (const auto& id : out->threads) {
        EXPECT_NE(id, std::thread::id()) << "every job ran before the step went on";
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST_F(WorkerJobsTest, AJobThatThrowsFailsTheAwaitOnceTheRunningOnesHaveEndedAndSkipsTheRest) {
    owner->StartRoutine(OneJobThrows(out));
    ASSERT_TRUE(RunUntil([&] { return out->resumed; }));
    EXPECT_EQ(out->caught, "boom, boom again");
    EXPECT_TRUE(out->endedBeforeTheCatch);
    EXPECT_FALSE(out->skippedRan.load());
}

TEST_F(WorkerJobsTest, AStoppedStepTellsItsJobsToEndAndIsNotResumed) {
    const auto handle = owner->StartRoutine(RunsUntilStopped(out));
    // The job is still spinning during these frames, so getting past this line shows that an
    // awaited job does not hold up the frame loop.
    engine::Engine::Instance().RunFrames(5);
    EXPECT_FALSE(out->ended.load()) << "the job runs until told";
    owner->StopRoutine(handle);
    // This blocks the main thread without stepping a frame, so the stop has to reach the job
    // through StopRoutine itself. If it did not, the test would hang here.
    out->ended.wait(false);
    // Gives a routine that was wrongly left scheduled some frames in which to resume and be
    // noticed.
    engine::Engine::Instance().RunFrames(5);
    EXPECT_FALSE(out->resumed);
}

// Runs the updater against one loopback server. Tests lay out local files and a local list,
// publish the served ones, run the update, and compare reports, requests, disk and log.
class UpdateCheckTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        UseServers({primary.base()});
    }
    // Recording starts before the update so that no early report is missed. A failed ASSERT in
    // here returns from this helper but not from the calling test, which goes on to its own
    // checks.
    void Update() {
        Record();
        AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        RunFor(0.5);
    }
    // The listed files whose bytes were asked for.
    std::set<std::string> Fetched() {
        // A set, so a file asked for twice shows up once; tests that care about repeats use
        // primary.Count() as well.
        std::set<std::string> fetched;
        for (const auto& target : primary.Requests()) {
            // Drops the leading slash and the query: "/a/b?v=1" has its '?' at 4, so 3 characters
            // from index 1 give "a/b". Without a query, the huge length is cut to the end of the
            // string.
            std::string path = target.substr(1, target.find('?') - 1);
            // The slash after "mainapp" leaves out requests for the lists themselves, such as
            // mainapp.txt, which lie directly in kFolder.
            if (path.rfind(kFolder + "mainapp/", 0) == 0) fetched.insert(path.substr(kFolder.size()));
        }
        return fetched;
    }
    void MakeFifo(const fs::path& path) {
        fs::create_directories(path.parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    }
    // The writing end of the FIFO at `path`, once the check has opened it for reading (stepping
    // frames meanwhile); -1 when it never did.
    int Writer(const fs::path& path) {
        int fd = -1;
        const bool opened = RunUntil([&] {
            // A non-blocking open for writing fails while a FIFO has no reader, instead of waiting
            // for one. Success therefore proves that a worker has the file open, and a failure
            // lets the next frame try again.
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        });
        return opened ? fd : -1;
    }
    // Takes over `fd` and closes it. The close matters as much as the bytes: a reader sees the end
    // of a FIFO once its last writer is gone, and would block until then.
    static void Feed(int fd, const std::string& bytes) {
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
};

// Every way a listed file can stand before a run, in one run: what is fetched, and that
// everything ends as the list says.
TEST_F(UpdateCheckTest, EveryWayAListedFileCanStandIsSortedOutInOneRun) {
    struct Case {
        std::string path;
        // Puts the file, and any copy beside it named with a trailing "_", into the state it has
        // before the run.
        std::function<void(const fs::path& local, const std::string& served)> stand;
        // Whether the local list has an entry for the path.
        bool known;
        // Whether the run is expected to ask the server for the file's bytes.
        bool fetched;
    };
    const auto old = [](const fs::path& local, const std::string&) { Write(local, "old bytes"); };
    const std::vector<Case> cases = {
        {"mainapp/same.bundle", [](const fs::path& local, const std::string& served) { Write(local, served); }, true, false},
        {"mainapp/changed.bundle", old, true, true},
        {"mainapp/missing.bundle", [](const fs::path&, const std::string&) {}, true, true},
        {"mainapp/unknown.bundle", [](const fs::path& local, const std::string& served) { Write(local, served); }, false, true},
        {"mainapp/whole_copy.bundle",
         [](const fs::path& local, const std::string& served) {
             // The file is stale but the "_" copy already has the served bytes, so the copy is
             // expected to take its place without a request.
             Write(local, "old bytes");
             Write(local.string() + "_", served);
         },
         true, false},
        {"mainapp/copy_beside_nothing.bundle",
         [](const fs::path& local, const std::string& served) { Write(local.string() + "_", served); }, true, false},
        {"mainapp/half_copy.bundle",
         [](const fs::path& local, const std::string& served) {
             Write(local, "old bytes");
             // Five bytes, "serve", cannot match the listed digest, so this copy is expected to be
             // dropped and the file fetched.
             Write(local.string() + "_", served.substr(0, 5));
         },
         true, true},
        {"mainapp/no/such/folder.bundle", [](const fs::path&, const std::string&) {}, true, true},
        {"mainapp/dangling_link.bundle",
         [](const fs::path& local, const std::string&) { fs::create_symlink("nowhere", local); }, true, true},
        {"mainapp/link_to_same.bundle",
         [this](const fs::path& local, const std::string& served) {
             // Digests are taken through the link: its target has the served bytes, so nothing is
             // fetched.
             Write(dir_ / "elsewhere", served);
             fs::create_symlink(dir_ / "elsewhere", local);
         },
         true, false},
    };
    Files served;
    std::string localList;
    // create_symlink does not make parent folders, so the link cases need this one to exist.
    fs::create_directories(data() / "mainapp");
    for (const auto& c : cases) {
        // The path is part of the bytes, so contents that end up under the wrong name fail the
        // comparison below.
        const std::string bytes = "served bytes of " + c.path;
        served.push_back({c.path, bytes});
        c.stand(data() / c.path, bytes);
        // Known files get the old digest even where the disk already has the served bytes. That
        // makes same.bundle show that the file's own digest can spare a fetch when the list entry
        // is out of date, while unknown.bundle, with no entry, is fetched although its bytes are
        // right.
        if (c.known) localList += c.path + "|" + Md5("old bytes") + "\n";
    }
    primary.PublishApp(kFolder, "mainapp", served, true);
    Write(data() / "mainapp.txt", localList);
    Update();

    EXPECT_EQ(calls.back(), "complete:mainapp");
    std::set<std::string> expected;
    for (const auto& c : cases)
        if (c.fetched) expected.insert(c.path);
    EXPECT_EQ(Fetched(), expected);
    for (const auto& [path, bytes] : served) {
        EXPECT_EQ(Read(data() / path), bytes) << path;
        // Covers the copies that were used as well as the half one: none may be left behind.
        EXPECT_FALSE(fs::exists(data() / (path + "_"))) << path;
    }
    // Missing files and the dangling link must be recognised before a digest is tried, or this
    // failure would be logged for them.
    EXPECT_FALSE(LoggedContaining("md5file() fail"));
    // The messages say, in turn: no local file, so update; digests unequal, so delete the file; no
    // old md5, so update; new and old md5 differ, so update. A dangling link counts as no local
    // file.
    EXPECT_TRUE(Logged("如果本地没有，则表示需要更新..." + (data() / "mainapp/missing.bundle").string()));
    EXPECT_TRUE(Logged("如果本地没有，则表示需要更新..." + (data() / "mainapp/dangling_link.bundle").string()));
    EXPECT_TRUE(Logged("如果不相等那么就删除这个文件..." + (data() / "mainapp/half_copy.bundle").string()));
    EXPECT_TRUE(Logged("如果老的md5没有，也表示需要更新..."));
    EXPECT_TRUE(LoggedContaining("如果新的md5和老的md5不等，则表示需要更新..." + Md5("old bytes")));
}

// A long list is read in slices on several workers; what it says must not depend on where the
// slices fall: a line is refused with its number in the whole list, and a path listed twice
// far apart is one file, or refuses the list when the digests differ.
TEST_F(UpdateCheckTest, ALongListReadsAsAWholeWhereverItsSlicesFall) {
    constexpr int kFiles = 3000;
    std::string list;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = "mainapp/d" + std::to_string(i / 100) + "/f" + std::to_string(i);
        const std::string bytes = "bytes " + std::to_string(i);
        Write(data() / path, bytes);
        list += path + "|" + Md5(bytes) + "\n";
    }
    // Offset at which a line begins, counted from 1: lineStart(1) is 0 and lineStart(2) is just
    // past the first newline. `line` must lie within the list.
    const auto lineStart = [&](int line) {
        size_t at = 0;
        for (int i = 1; i < line; ++i) at = list.find('\n', at) + 1;
        return at;
    };
    const std::string first = list.substr(0, list.find('\n') + 1);
    const std::string added = "mainapp/new.bundle|" + Md5("new") + "\n";
    primary.Put(kFolder + "mainapp/new.bundle", "new");
    struct Case {
        std::string name;
        std::string served;
        std::vector<std::string> expected;
        int fetched;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"a bad line deep in the list", list.substr(0, lineStart(2500)) + "../escape|" + Md5("x") + "\n" + list.substr(lineStart(2500)),
         {"noupdate"}, 0, ": skipped line 2500: "},
        {"a new file listed first and again at the end", added + list + added, {"complete:mainapp"}, 1, ""},
        {"the first path again at the end with another digest",
         list + first.substr(0, first.find('|') + 1) + Md5("other") + "\n", {"fail:mainapp", "complete:mainapp"}, 0,
         "is listed twice with different digests (lines 1 and " + std::to_string(kFiles + 1) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        primary.Put(kFolder + "mainapp.zip.txt", "x|1");
        primary.Put(kFolder + "mainapp.txt", c.served);
        // Puts the same local list back for each case, whatever the run before left there. With
        // all 3000 files matching it, new.bundle is the one file that can need fetching.
        Write(data() / "mainapp.txt", list);
        primary.ClearRequests();
        calls.clear();
        Update();
        EXPECT_EQ(Reports(), c.expected);
        // The count catches new.bundle being fetched once per listing, which the set from
        // Fetched() would hide; the set's size then rules out any other file.
        EXPECT_EQ(primary.Count(kFolder + "mainapp/new.bundle"), c.fetched);
        EXPECT_EQ(Fetched().size(), static_cast<size_t>(c.fetched));
        EXPECT_TRUE(c.logged.empty() || LoggedContaining(c.logged)) << c.logged;
    }
}

// The list can run to megabytes: at info level it is its size and digest, the text only at debug.
TEST_F(UpdateCheckTest, TheListIsLoggedAsItsSizeAndDigestAndItsTextOnlyAtDebug) {
    const Files files = {{"mainapp/a.bundle", "A"}, {"mainapp/b.bundle", "B"}};
    primary.PublishApp(kFolder, "mainapp", files, true);
    const std::string list = "mainapp/a.bundle|" + Md5("A") + "\nmainapp/b.bundle|" + Md5("B") + "\n";
    log_.Clear();
    Update();
    std::vector<std::pair<engine::LogType, std::string>> records;
    for (const auto& line : log_.lines()) records.emplace_back(line.type, line.text);
    using Record = std::pair<engine::LogType, std::string>;
    const Record summary{engine::LogType::Info,
                         "AppUpdateAndDownload>> file list: " + std::to_string(list.size()) + " bytes, md5 " + Md5(list)};
    const Record text{engine::LogType::Debug, "downloadHandler..." + list};
    EXPECT_EQ(std::count(records.begin(), records.end(), summary), 1);
    EXPECT_EQ(std::count(records.begin(), records.end(), text), 1);
    for (const auto& [type, message] : records)
        EXPECT_FALSE(type != engine::LogType::Debug && message.find(list) != std::string::npos) << message;
}

// A file whose read blocks (a FIFO no one writes yet) holds the check on its worker, not the
// frame loop: frames go on, the launch page's bar keeps moving, and the check ends once the
// bytes come.
TEST_F(UpdateCheckTest, FramesGoOnWhileTheCheckReadsTheFiles) {
    const Files files = {{"mainapp/a.bundle", "A"}, {"mainapp/pipe.bundle", "P"}};
    primary.PublishApp(kFolder, "mainapp", files, true);
    Write(data() / "mainapp" / "a.bundle", "A");
    MakeFifo(data() / "mainapp" / "pipe.bundle");
    // Local list, served list and disk contents agree, so once the FIFO delivers "P" the run has
    // nothing to fetch and ends in "noupdate".
    Write(data() / "mainapp.txt", "mainapp/a.bundle|" + Md5("A") + "\nmainapp/pipe.bundle|" + Md5("P") + "\n");

    auto* bar = engine::GameObject::Create("Bar")->AddComponent<engine::Image>();
    bar->SetFillAmount(0);
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    // Waits until the list has been logged, so the bar's movement is measured from that stage of
    // the run on and not during the download of the list.
    ASSERT_TRUE(RunUntil([&] { return LoggedContaining("AppUpdateAndDownload>> file list: "); }));
    engine::Tweens::FillAmount(bar, 1, 1.0f);
    RunFor(0.5);
    // Half of a one-second tween should leave the bar near 0.5. The wide bounds tell a moving bar
    // from a stuck or finished one without depending on exact frame steps.
    EXPECT_GT(bar->fillAmount(), 0.1f);
    EXPECT_LT(bar->fillAmount(), 1.0f);
    EXPECT_TRUE(calls.empty());

    const int writer = Writer(data() / "mainapp" / "pipe.bundle");
    ASSERT_GE(writer, 0) << "the check never opened the FIFO";
    Feed(writer, "P");
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"noupdate"});
}

// A cancel while the workers read ends the run there: nothing more is reported or changed, and
// the workers end on their own.
TEST_F(UpdateCheckTest, ACancelWhileTheCheckReadsReportsNothingAndChangesNothing) {
    // The served a.bundle differs from the local "A1", so a run that carried on after the cancel
    // would show itself by fetching it.
    const Files files = {{"mainapp/a.bundle", "A2"}, {"mainapp/pipe.bundle", "P"}};
    primary.PublishApp(kFolder, "mainapp", files, true);
    Write(data() / "mainapp" / "a.bundle", "A1");
    // A leftover that a completed run would clear away, which makes its survival a sign that the
    // run stopped in time.
    Write(data() / "mainapp" / "gone.bundle_", "a copy of a file no longer listed");
    MakeFifo(data() / "mainapp" / "pipe.bundle");
    const std::string local = "mainapp/a.bundle|" + Md5("A1") + "\nmainapp/pipe.bundle|" + Md5("P") + "\n";
    Write(data() / "mainapp.txt", local);

    Record();
    auto* updater = AppUpdateAndDownloader::Instance();
    updater->UpdateGame("mainapp", -1);
    // The worker is inside the look-up of the FIFO when the run is cancelled.
    const int writer = Writer(data() / "mainapp" / "pipe.bundle");
    ASSERT_GE(writer, 0) << "the check never opened the FIFO";
    // The cancel must come before the bytes: fed first, the worker could finish and let the run
    // move on to its changes.
    updater->CancelDownload();
    Feed(writer, "P");
    WaitForWorkers();
    // Frames after the workers have ended give a late result the chance to be reported or acted
    // on, so the checks below mean something.
    RunFor(1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(Fetched().empty());
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A1");
    EXPECT_EQ(Read(data() / "mainapp.txt"), local);
    EXPECT_TRUE(fs::exists(data() / "mainapp" / "gone.bundle_")) << "the run stopped before it removed anything";
}

engine::Routine Survey(hub::ServerList list, std::shared_ptr<hub::Survey> out, std::shared_ptr<bool> done) {
    *out = co_await hub::SurveyListedFiles(std::move(list));
    *done = true;
}

// The check that follows an extraction in the same run takes the digests the extraction took as it
// wrote, instead of reading its files back; a file it did not write, or one written since, is read.
TEST_F(WorkerJobsTest, TheCheckTakesTheExtractionsDigestsAndReadsOnlyWhatItDidNotWrite) {
    hub::KnownDigests::Clear();
    const fs::path dir = fs::temp_directory_path() / ("hubkit-carried-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    Write(dir / "package.zip", ZipOf({{"mainapp/kept.bundle", "extracted kept"},
                                      {"mainapp/rewritten.bundle", "extracted rewritten"},
                                      {"mainapp/replaced.bundle", "extracted replaced"}}));
    const std::string data = (dir / "data").string();
    ASSERT_TRUE(hub::ZipExtractor::Extract((dir / "package.zip").string(), data).ok());

    // Same length, other bytes, the written time put back: only a read of the file could tell.
    const fs::path kept = dir / "data/mainapp/kept.bundle";
    struct stat before;
    ASSERT_EQ(::stat(kept.c_str(), &before), 0);
    Write(kept, "EXTRACTED KEPT");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
    // Written since the extraction: another modification time.
    const fs::path rewritten = dir / "data/mainapp/rewritten.bundle";
    Write(rewritten, "rewritten since");
    const struct timespec later[2] = {{before.st_mtim.tv_sec + 10, 0}, {before.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, rewritten.c_str(), later, 0), 0);
    // Replaced whole, as a download does: another inode.
    Write(dir / "data/mainapp/replaced.bundle_", "extracted replaced");
    fs::rename(dir / "data/mainapp/replaced.bundle_", dir / "data/mainapp/replaced.bundle");
    Write(dir / "data/mainapp/own.bundle", "never extracted");

    hub::ServerList list;
    list.dataPath = data;
    list.known.all = true;
    list.files.emplace_back();
    for (const char* name : {"kept", "rewritten", "replaced", "own"}) {
        hub::ListedFile file;
        file.path = std::string("mainapp/") + name + ".bundle";
        file.local = data + "/" + file.path;
        list.files.back().push_back(file);
    }
    auto survey = std::make_shared<hub::Survey>();
    auto done = std::make_shared<bool>(false);
    owner->StartRoutine(Survey(std::move(list), survey, done));
    ASSERT_TRUE(RunUntil([&] { return *done; }));

    struct Expected {
        const char* name;
        std::string digest;
        bool carried;
    };
    const std::vector<Expected> expected = {{"kept", Md5("extracted kept"), true},
                                            {"rewritten", Md5("rewritten since"), false},
                                            {"replaced", Md5("extracted replaced"), false},
                                            {"own", Md5("never extracted"), false}};
    ASSERT_EQ(survey->files.size(), 1u);
    ASSERT_EQ(survey->files[0].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const hub::ListedFile& file = survey->files[0][i];
        EXPECT_TRUE(file.exists) << expected[i].name;
        EXPECT_EQ(file.hashed, expected[i].digest) << expected[i].name;
        EXPECT_EQ(file.carried, expected[i].carried) << expected[i].name;
    }
    hub::KnownDigests::Clear();
    fs::remove_all(dir);
}

} // namespace update_check_test
} // namespace updatetest
