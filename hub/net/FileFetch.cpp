#include "hub/net/FileFetch.h"
#include "engine/base/FileDescriptor.h"

#include "engine/base/Log.h"
#include "engine/web/DownloadHandler.h"
#include "engine/web/WebRequest.h"
#include "hub/core/OperatorSettings.h"
#include "hub/net/ContentRange.h"
#include "hub/base/KnownDigests.h"
#include "hub/net/FileWriter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace hub {
namespace {

namespace fs = std::filesystem;

engine::Error SystemError(const std::string& what, const std::string& path, int code) {
    return engine::FailErrno(what + " " + path, engine::ErrorKind::Io, code);
}

engine::Error StatusError(long code) {
    return engine::Fail("the server answered " + std::to_string(code), engine::ErrorKind::Protocol);
}

// An answer that carries the whole file: a 2xx other than a part, or a local file read.
bool WholeFile(long code) { return code == 0 || (code >= 200 && code < 300 && code != 206); }

std::string FolderOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

} // namespace

// Where the bytes of one request go. The fetch and the receiver of its current request share it;
// each request has its own, so a request that is replaced writes nothing more. The bytes are
// written, and added to the digest, on the writer threads; the frame loop reads the digest
// only after a flush.
struct FileFetch::Sink final : engine::DownloadDirectSink {
    enum class State { Waiting, Writing, Dropping, Refused };

    std::string target;
    int64_t from = 0;        // the first byte asked for
    bool drop = false;       // the target stays as it is; the body is only received
    bool unnamed = false;    // written beside the target and named only once whole
    std::optional<Md5Stream> prefix;
    int64_t maxSize = -1;    // the file's signed size, when known
    std::weak_ptr<engine::WebRequest> request;

    State state = State::Waiting;
    // The answer was refused, and a request for the whole file is to replace it.
    bool restart = false;
    bool continued = false;  // the bytes are appended to the target's
    engine::Status failure;
    Md5Stream md5;           // the writer's while it runs
    bool wantSha256 = false;
    // Taken beside the MD5 of a file written from its first byte, when asked for.
    std::unique_ptr<Sha256Stream> sha256;
    engine::FileDescriptor fd;
    std::string temporary;   // the named temporary file, when the folder has no unnamed ones
    bool createLater = false;  // a new target, made by the first write (or at the end, when empty)
    int64_t offset = 0;
    // Made once the file is open; declared last, so it stops before what its thread uses goes.
    std::unique_ptr<FileWriter> writer;

    ~Sink() {
        static_cast<void>(Close());
        if (!temporary.empty()) ::unlink(temporary.c_str());
    }

    // On the answer's first byte, or at its end when it has none: whether and where its bytes go.
    void Begin() {
        auto owner = request.lock();
        long code = owner ? owner->responseCode() : 0;
        if (drop) {
            if (WholeFile(code)) {
                state = State::Dropping;
            } else {
                Refuse(StatusError(code));
            }
            return;
        }
        int64_t at = 0;
        if (from > 0 && code == 206) {
            std::string value = owner->GetResponseHeader("Content-Range");
            std::optional<ContentRange> range = ParseContentRange(value);
            if (!range || range->first != from || (range->size >= 0 && range->last != range->size - 1)) {
                Refuse(engine::Fail("the server sent the range \"" + value + "\" for " + RangeText(from),
                                    engine::ErrorKind::Protocol),
                       true);
                return;
            }
            at = from;
        } else if (from > 0 && code == 416) {
            Refuse(engine::Fail("the server cannot send " + RangeText(from) + " (416)", engine::ErrorKind::Protocol),
                   true);
            return;
        } else if (!WholeFile(code)) {
            Refuse(StatusError(code));
            return;
        }
        if (wantSha256 && at == 0) sha256 = std::make_unique<Sha256Stream>();
        if (engine::Status opened = Open(at); !opened) {
            // A target shorter than its hashed part cannot be continued, but can be fetched whole.
            Refuse(opened.error(), at > 0);
            return;
        }
        // The digest is taken beside the writes (the hash of a piece while the one before it is
        // written); the pieces reach both in the order they came.
        writer = std::make_unique<FileWriter>(
            [this, name = Written()](int64_t position, const uint8_t* data, size_t length) {
                if (!fd)
                    if (engine::Status made = CreateNew(); !made) return made;
                return WriteFullyAt(fd.get(), name, position, data, length);
            },
            [this](const uint8_t* data, size_t length) {
                md5.Update(data, length);
                if (sha256) sha256->Update(data, length);
            });
        state = State::Writing;
    }

    int64_t writtenBytes() const { return writer ? writer->writtenBytes() : 0; }

    engine::Status Put(const uint8_t* data, size_t length) override {
        if (Take(data, length)) return {};
        return failure;
    }

    // Waits for the writer: every queued byte is on disk and in the digest, or a write failed.
    engine::Status Flush() { return writer ? writer->Flush() : engine::Status(); }

    bool Take(const uint8_t* data, size_t length) {
        if (state == State::Waiting) Begin();
        if (state == State::Refused) return false;
        if (state == State::Dropping) return true;
        if (maxSize >= 0 && static_cast<int64_t>(length) > maxSize - offset) {
            Refuse(engine::Fail(target + " runs past its signed size of " + std::to_string(maxSize) + " bytes",
                                engine::ErrorKind::Refused));
            return false;
        }
        if (engine::Status queued = writer->Write(offset, data, length); !queued) {
            Refuse(queued.error());
            return false;
        }
        offset += static_cast<int64_t>(length);
        return true;
    }

    void Refuse(engine::Error why, bool thenRestart = false) {
        state = State::Refused;
        restart = thenRestart;
        failure = std::move(why);
    }

    // The file the bytes go to, for messages.
    std::string Written() const { return temporary.empty() ? target : temporary; }

    engine::Status Open(int64_t at) {
        if (unnamed) return OpenBeside();
        if (at == 0) {
            // A new file, made on a writer thread by the first write: making a file costs about
            // as much as fetching a small one, which the frame loop need not wait for.
            createLater = true;
            md5.Reset();
            offset = 0;
            return {};
        }
        fd.Reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd) return SystemError("Cannot open", target, errno);
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || info.st_size < at)
            return engine::Fail(target + " is shorter than its hashed part", engine::ErrorKind::Io);
        // Whatever lies past the part that was hashed is not the file's.
        if (::ftruncate(fd.get(), static_cast<off_t>(at)) != 0) return SystemError("Cannot truncate", target, errno);
        md5 = *prefix;
        offset = at;
        continued = true;
        return {};
    }

    // Makes the new target. A new file only: one that is there is unlinked first (rather than
    // truncated), which leaves other names of an old file alone and replaces a link instead of
    // writing through it. Most targets are not there, which the first open finds out by itself.
    engine::Status CreateNew() {
        fd.Reset(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && errno == EEXIST) {
            if (::unlink(target.c_str()) != 0 && errno != ENOENT) return SystemError("Cannot delete", target, errno);
            fd.Reset(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        }
        if (!fd) return SystemError("Cannot create", target, errno);
        return {};
    }

    // A file without a name in the target's folder (a kill leaves nothing behind), or where the
    // file system has none, a temporary name of its own.
    engine::Status OpenBeside() {
        static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
        const std::string folder = FolderOf(target);
        if (procFds) {
            fd.Reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
            if (fd) return {};
        }
        static std::atomic<unsigned> counter{0};
        temporary = target + ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        fd.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd) {
            int code = errno;
            temporary.clear();
            return SystemError("Cannot create", target, code);
        }
        return {};
    }

    // Gives the whole file written beside the target the target's name, unless a file of that
    // name appeared meanwhile, which is left as it is (false). Before Close.
    engine::Result<bool> Name() {
        int linked = -1;
        if (temporary.empty()) {
            std::string self = "/proc/self/fd/" + std::to_string(fd.get());
            linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
        } else {
            linked = ::link(temporary.c_str(), target.c_str());
        }
        if (linked == 0) return true;
        if (errno == EEXIST) return false;
        return SystemError("Cannot name", target, errno);
    }

    // Stops the writer, dropping what it has not written, then closes the file.
    engine::Status Close() {
        if (writer) writer->Discard();
        return fd.Close(Written());
    }
};

class FileFetch::Receiver final : public engine::DownloadHandlerScript {
public:
    explicit Receiver(std::shared_ptr<Sink> sink) : DownloadHandlerScript(kChunkSize), sink_(std::move(sink)) {}

protected:
    bool ReceiveData(const uint8_t* data, size_t length) override { return sink_->Take(data, length); }
    // Once the answer is known to be written (or dropped), the rest goes straight to the writer.
    engine::DownloadDirectSink* DirectSink() override {
        bool decided = sink_->state == Sink::State::Writing || sink_->state == Sink::State::Dropping;
        return decided ? sink_.get() : nullptr;
    }
    void CompleteContent() override {
        if (sink_->state == Sink::State::Waiting) sink_->Begin();
    }

private:
    std::shared_ptr<Sink> sink_;
};

FileFetch::FileFetch(std::string url, std::string target, std::optional<Resume> resume, std::string logPrefix)
    : url_(std::move(url)), target_(std::move(target)), resume_(std::move(resume)), logPrefix_(std::move(logPrefix)) {
    std::error_code ec;
    fs::path path(target_);
    if (path.has_parent_path() && !fs::is_directory(path.parent_path(), ec)) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            End(engine::Fail("cannot create the folder " + path.parent_path().string() + ": " + ec.message(),
                             engine::ErrorKind::Io));
            return;
        }
    }
    int64_t from = 0;
    if (!resume_) {
        keepExisting_ = fs::exists(path, ec);
    } else if (resume_->prefix && resume_->prefix->length() > 0) {
        // A target that changed since it was hashed is fetched whole.
        auto size = fs::file_size(path, ec);
        if (!ec && static_cast<int64_t>(size) == resume_->prefix->length()) from = resume_->prefix->length();
    }
    Send(from);
}

FileFetch::~FileFetch() { Dispose(); }

void FileFetch::Send(int64_t from) {
    if (sink_) writtenBefore_ += sink_->writtenBytes();
    gaveWritersAFrame_ = false;
    sink_ = std::make_shared<Sink>();
    sink_->target = target_;
    sink_->from = from;
    sink_->drop = keepExisting_;
    sink_->unnamed = !resume_ && !keepExisting_;
    if (from > 0) sink_->prefix = resume_->prefix;
    if (resume_) sink_->maxSize = resume_->maxSize;
    sink_->wantSha256 = resume_ && resume_->sha256;

    request_ = engine::WebRequest::Get(url_);
    // The body must arrive as stored, so its bytes are the file's.
    request_->SetRequestHeader("Accept-Encoding", "");
    if (from > 0) {
        request_->SetRequestHeader("Range", RangeText(from));
        engine::Log::Info(logPrefix_ + "continue from byte " + std::to_string(from) + ":" + target_);
    }
    request_->SetStallTimeout(OperatorSettings::Get().downloadStallSeconds);
    sink_->request = request_;
    request_->SetDownloadHandler(std::make_unique<Receiver>(sink_));
    // Nobody awaits the send itself: this object holds the request, and keepWaiting polls it.
    (void)request_->SendWebRequest();
}

bool FileFetch::keepWaiting() {
    if (!running_) return false;
    if (!request_->isDone()) return true;
    // The answer is in, but the writers may still hold its last pieces: the fetch gives them one
    // more frame rather than hold this one back to wait for them, so that the frame loop goes on
    // receiving (and asking for the next files) while the disk takes the last. One frame only: a
    // frame may take no time at all (the virtual clock's without transfers), and the fetch then
    // waits for the writers as it ends.
    if (!gaveWritersAFrame_ && sink_->state == Sink::State::Writing && sink_->writer && sink_->writer->busy()) {
        gaveWritersAFrame_ = true;
        return true;
    }
    Settle();
    return running_;
}

int64_t FileFetch::writtenBytes() const { return writtenBefore_ + (sink_ ? sink_->writtenBytes() : 0); }

void FileFetch::Settle() {
    Sink& sink = *sink_;
    const engine::WebRequest::Result result = request_->result();
    if (sink.state == Sink::State::Refused && sink.restart && !restarted_) {
        engine::Log::Warning(logPrefix_ + sink.failure.message() + "; fetching it from the start:" + target_);
        restarted_ = true;
        request_->Dispose();
        Send(0);
        return;
    }
    if (sink.state == Sink::State::Refused) return End(sink.failure);
    if (result != engine::WebRequest::Result::Success) {
        std::string why = request_->error().empty() ? "the transfer failed" : request_->error();
        return End(engine::Fail(why, engine::ErrorKind::Network));
    }
    if (sink.state == Sink::State::Dropping) return End({});
    if (sink.state != Sink::State::Writing) return End(engine::Fail("the answer ended unread", engine::ErrorKind::Network));
    if (engine::Status flushed = sink.Flush(); !flushed) return End(flushed);
    // An empty body made no write, and so no file yet.
    if (sink.createLater && !sink.fd)
        if (engine::Status made = sink.CreateNew(); !made) return End(made);

    md5_ = sink.md5.Digest();
    sha256_ = sink.sha256 ? sink.sha256->Digest() : std::string();
    if (sink.continued && md5_ != resume_->md5 && !restarted_) {
        engine::Log::Warning(logPrefix_ + "the continued file has the md5 " + md5_ + ", not " + resume_->md5 +
                             "; fetching it from the start:" + target_);
        restarted_ = true;
        md5_.clear();
        sha256_.clear();
        if (engine::Status closed = sink.Close(); !closed) return End(closed);
        request_->Dispose();
        Send(0);
        return;
    }
    End(Place());
}

// The whole file takes its place: a plain fetch names what it wrote beside the target, and every
// fetch closes its file, whose last writes may only fail there.
engine::Status FileFetch::Place() {
    Sink& sink = *sink_;
    if (sink.unnamed) {
        HUBKIT_TRY_ASSIGN(auto named, sink.Name());
        // A file that appeared under the target's name meanwhile is left as it is.
        if (!named) {
            md5_.clear();
            sha256_.clear();
        }
    }
    return sink.Close();
}

void FileFetch::End(engine::Status status) {
    running_ = false;
    status_ = std::move(status);
    if (!status_) {
        md5_.clear();
        sha256_.clear();
    }
    if (sink_) {
        // A resumable target keeps every byte that arrived, for the next fetch to continue from;
        // a plain one's bytes are not the file and are dropped.
        if (!sink_->unnamed) static_cast<void>(sink_->Flush());
        static_cast<void>(sink_->Close());
        // The sink drops a temporary file of its own as it goes; it is not needed any more.
        if (!sink_->temporary.empty()) {
            ::unlink(sink_->temporary.c_str());
            sink_->temporary.clear();
        }
    }
    if (request_) request_->Dispose();
    // The file is closed and named: what it is now is what was hashed on its way in.
    if (status_ && !md5_.empty()) KnownDigests::Record(target_, md5_, sha256_);
}

void FileFetch::Dispose() {
    if (!running_) {
        if (request_) request_->Dispose();
        return;
    }
    End(engine::Fail("the download was cancelled", engine::ErrorKind::Cancelled));
}

} // namespace hub
