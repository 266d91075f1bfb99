#pragma once

#include "engine/core/EngineSystem.h"
#include "engine/base/Result.h"
#include "engine/web/CurlHandle.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class WebRequest;

// Runs every web request's transfer on one libcurl multi handle, on the main thread. Obtained
// with Engine::Instance().System<WebRequestSystem>(); a request registers itself when sent.
//
// Each frame's network phase performs the transfers, then hands queued body chunks to streaming
// receivers and completes finished requests. Between frames the loop may wait here (WaitForIo),
// which keeps taking data as it arrives, so a large download is not limited to one socket buffer
// per frame. No user code runs while libcurl runs: inside the library the requests only copy
// bytes and results out (into a backlog, or into the queue of a receiver's direct sink, which
// feeds a file's writer thread), and everything else is handed on after the library call has
// returned.
//
// Destroyed on Engine::Reset: running requests then end as aborted and become inert.
class WebRequestSystem final : public EngineSystem {
public:
    WebRequestSystem();
    ~WebRequestSystem() override;

    void OnPhase(FramePhase phase) override;
    // True while some transfer can make progress by waiting on the network. A transfer paused
    // because its receiver has a full backlog does not count: only the next frame can drain it.
    bool HasPendingIo() const override;
    void WaitForIo(double seconds) override;

    // Requests sent and not yet done.
    size_t transferCount() const { return transfers_.size(); }
    // True while libcurl is running (perform, poll, unpause). Receivers can assert it is false.
    bool insideTransfer() const { return insideTransfer_ > 0; }

private:
    friend class WebRequest;
    struct InsideTransfer;

    // Puts a request's transfer on the multi handle; the request becomes sending right after.
    Status Add(WebRequest& request, void* easy);
    void Forget(WebRequest& request);
    void Resume(WebRequest& request);
    void CountReceived(uint64_t bytes) { received_ += bytes; }

    // Performs while the transfers keep taking bytes, until `deadline` at most.
    void Perform(std::chrono::steady_clock::time_point deadline);
    size_t CollectFinished();
    size_t CheckStalls();
    void DeliverAll();
    // Milliseconds until the nearest stall deadline, or `limit` when that is sooner.
    int NextStallMs(int limit) const;

    curl::MultiHandle multi_;
    // Every request sent and not yet done, in the order they were sent. A request removes itself
    // as it stops sending, before it can be destroyed, so the pointers are never dangling.
    std::vector<WebRequest*> transfers_;
    uint64_t received_ = 0;
    int insideTransfer_ = 0;
};

} // namespace engine
