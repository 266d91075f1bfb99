#pragma once

#include "engine/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class WebRequest;

// Takes the body of one web request. The request owns its handler (releasing the request
// releases the handler) and drives it on the main thread; a handler is used for one transfer.
//
// The engine's own sinks (memory, file) take each piece of the body straight from the transfer,
// because no user code runs in them. Streaming receivers (DownloadHandlerScript) are user code, so
// the request queues their bytes and hands them on after the poll, in the frame's network phase.
class DownloadHandler {
public:
    DownloadHandler() = default;
    DownloadHandler(const DownloadHandler&) = delete;
    DownloadHandler& operator=(const DownloadHandler&) = delete;
    virtual ~DownloadHandler() = default;

protected:
    enum class Outcome { Completed, Failed, Aborted };

private:
    friend class WebRequest;
    // As the request starts. A failure fails it at once (a data-processing error).
    virtual Status BeginTransfer() { return {}; }
    // The length the response announced, before the first body byte, when known.
    virtual void AnnounceLength(uint64_t length) { (void)length; }
    // One piece of the body, from inside the transfer. A failure stops the transfer with it.
    virtual Status Write(const uint8_t* data, size_t length) = 0;
    // Once, when the transfer has ended in any way. A failure turns a completed transfer into a
    // data-processing error (a file that could not be flushed).
    virtual Status EndTransfer(Outcome outcome) {
        (void)outcome;
        return {};
    }
};

// Keeps the body in memory.
class DownloadHandlerBuffer final : public DownloadHandler {
public:
    const std::vector<uint8_t>& data() const { return data_; }
    std::string text() const { return std::string(data_.begin(), data_.end()); }

private:
    void AnnounceLength(uint64_t length) override;
    Status Write(const uint8_t* data, size_t length) override;

    std::vector<uint8_t> data_;
};

// Writes the body straight to a file, which is created (or truncated) when the request starts
// and closed when the transfer ends or the handler is released.
class DownloadHandlerFile final : public DownloadHandler {
public:
    explicit DownloadHandlerFile(std::string path);
    ~DownloadHandlerFile() override;

    const std::string& path() const { return path_; }
    // When set, an aborted transfer deletes the partial file.
    bool removeFileOnAbort() const { return removeFileOnAbort_; }
    void SetRemoveFileOnAbort(bool remove) { removeFileOnAbort_ = remove; }
    uint64_t writtenBytes() const { return written_; }

private:
    Status BeginTransfer() override;
    Status Write(const uint8_t* data, size_t length) override;
    Status EndTransfer(Outcome outcome) override;
    Status Close();

    std::string path_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> ioBuffer_;
    bool removeFileOnAbort_ = false;
    uint64_t written_ = 0;
};

// The rest of a body may bypass a streaming receiver's chunks once it has seen their start (its
// response checked, its place in a file known): a sink that only queues the bytes for another
// thread (a file's writer) takes them straight from the transfer, so they are copied once, while
// they are still in the processor's cache, and do not wait for the next frame. Put runs on the
// main thread inside libcurl: it must not call the web layer, run user code or block for longer
// than a queue takes to make room. A failure stops the transfer with a data-processing error.
class DownloadDirectSink {
public:
    virtual Status Put(const uint8_t* data, size_t length) = 0;

protected:
    ~DownloadDirectSink() = default;
};

// A streaming receiver: subclasses get the body chunk by chunk on the main thread, during the
// frame's network phase, never from inside the transfer. No chunk is longer than the buffer size
// given at construction and none is empty. A chunk points into the request's receive store,
// which is reused from chunk to chunk, so it is valid only during the call.
//
// Order: ReceiveContentLength once before any data (when the response announces a length),
// ReceiveData for each chunk, CompleteContent once when the body has ended normally (also for
// an error status, whose body is delivered too). An aborted or failed transfer gets no
// CompleteContent.
class DownloadHandlerScript : public DownloadHandler {
public:
    explicit DownloadHandlerScript(size_t bufferSize);

    size_t bufferSize() const { return bufferSize_; }
    virtual float GetProgress() { return 0.0f; }

protected:
    // Answers false to stop the transfer (the request ends with a data-processing error).
    virtual bool ReceiveData(const uint8_t* data, size_t length) = 0;
    virtual void ReceiveContentLength(uint64_t contentLength) { (void)contentLength; }
    virtual void CompleteContent() {}
    // Asked after each frame's chunks have been handed on: a sink for the rest of the body, or
    // null to go on receiving chunks. Once given, the sink gets every later byte in place of
    // ReceiveData, and must stay valid while the transfer runs (the receiver owns it).
    virtual DownloadDirectSink* DirectSink() { return nullptr; }

private:
    friend class WebRequest;
    // Receivers never take bytes inside the transfer; the request queues them instead.
    Status Write(const uint8_t* data, size_t length) final;

    size_t bufferSize_;
};

} // namespace engine
