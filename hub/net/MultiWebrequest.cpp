#include "hub/net/MultiWebrequest.h"

#include "engine/base/Log.h"
#include "engine/web/WebRequest.h"
#include "hub/core/OperatorSettings.h"
#include "hub/net/ContentRange.h"

#include <cmath>
#include <optional>

namespace hub {
namespace {

// "bytes S-E/T" or "bytes S-E/*": true when S and E are the block's and T, when given, is the
// file's size.
bool ContentRangeMatches(const std::string& value, int64_t start, int64_t length, int64_t fileSize) {
    std::optional<ContentRange> range = ParseContentRange(value);
    if (!range || range->first != start || range->last != start + length - 1) return false;
    return range->size < 0 || range->size == fileSize;
}

} // namespace

MultiCustomDownloader::MultiCustomDownloader(std::shared_ptr<DownloadFile> fs, int64_t start, int64_t total,
                                             size_t bufferSize)
    : FileReceiver(Extent::Block, std::move(fs), start, total, bufferSize) {
    engine::Log::Info("   start:" + std::to_string(start) + "  total:" + std::to_string(total));
}

MultiWebrequest::MultiWebrequest(std::string webUrl, std::string localFile, int64_t totalSize, int32_t blockCount)
    : url_(std::move(webUrl)), totalSize_(totalSize), _blockCount(blockCount) {
    int64_t b = 0;
    if (blockCount >= 1 && totalSize >= 1)
        b = static_cast<int64_t>(std::ceil(static_cast<float>(totalSize) / static_cast<float>(blockCount)));
    // Every block needs at least one byte; a split that leaves the last block empty (or a size
    // or count below 1) cannot describe the file.
    if (b < 1 || b * (blockCount - 1) >= totalSize) {
        startError_ = "cannot split " + std::to_string(totalSize) + " bytes into " + std::to_string(blockCount) +
                      " blocks";
        return;
    }
    auto created = DownloadFile::Create(localFile);
    if (!created) startError_ = created.message();
    _fs = created ? std::move(created).value() : nullptr;
    if (!_fs) return;

    const bool wholeFile = blockCount == 1;
    const double stallSeconds = OperatorSettings::Get().downloadStallSeconds;
    for (int32_t i = 0; i < blockCount; ++i) {
        Block block{i * b, i == blockCount - 1 ? totalSize - b * (blockCount - 1) : b};
        blocks_.push_back(block);
        auto request = engine::WebRequest::Get(url_);
        request->SetRequestHeader("Accept-Encoding", "");
        request->SetRequestHeader("Range", RangeText(block.start, block.length));
        request->SetStallTimeout(stallSeconds);
        auto receiver = std::make_unique<MultiCustomDownloader>(_fs, block.start, block.length);
        // Checked before the block's first byte is written: the bytes must be the block's.
        std::weak_ptr<engine::WebRequest> weak = request;
        receiver->SetResponseCheck([weak, block, totalSize, wholeFile]() -> std::string {
            auto owner = weak.lock();
            if (!owner) return "the request is gone";
            long code = owner->responseCode();
            if (code == 206) {
                std::string range = owner->GetResponseHeader("Content-Range");
                if (ContentRangeMatches(range, block.start, block.length, totalSize)) return {};
                return "the server sent the range \"" + range + "\" for " + RangeText(block.start, block.length);
            }
            if (code == 200 && wholeFile) return {};
            if (code == 200) return "the server answered 200 with the whole file to a ranged block";
            return "the server answered " + std::to_string(code);
        });
        request->SetDownloadHandler(std::move(receiver));
        request->SendWebRequest();
        _requests.push_back(std::move(request));
    }
}

MultiWebrequest::~MultiWebrequest() { Dispose(); }

FileReceiver* MultiWebrequest::receiver(size_t i) const {
    return i < _requests.size() && _requests[i] ? _requests[i]->GetDownloadHandler<FileReceiver>() : nullptr;
}

float MultiWebrequest::Progress() const {
    if (_requests.empty() || _blockCount < 1) return lastProgress_;
    double sum = 0;
    for (size_t i = 0; i < _requests.size(); ++i) {
        FileReceiver* block = receiver(i);
        sum += block ? block->Progress() : 1.0;
    }
    return static_cast<float>(sum / _blockCount);
}

// Why block i has failed, or empty while it has not (it may still be running or complete).
std::string MultiWebrequest::BlockFailure(size_t i) const {
    const engine::WebRequest& request = *_requests[i];
    const FileReceiver* block = receiver(i);
    std::string name = "block " + std::to_string(i) + " (" + RangeText(blocks_[i].start, blocks_[i].length) + "): ";
    long code = request.responseCode();
    if (block && block->failed()) return name + block->failure();
    if (code >= 1 && code != 200 && code != 206) return name + "the server answered " + std::to_string(code);
    if (code == 200 && _blockCount > 1) return name + "the server answered 200 with the whole file to a ranged block";
    if (request.isDone()) return name + (request.error().empty() ? "the response ended early" : request.error());
    return {};
}

bool MultiWebrequest::Finish(State state, long responseCode, const std::string& why) {
    state_ = state;
    if (state == State::Failed) {
        _isError = true;
        engine::Log::Error("MultiWebRequest:" + std::to_string(responseCode));
        if (!why.empty()) engine::Log::Warning("MultiWebrequest " + url_ + ": " + why);
    }
    return false;
}

bool MultiWebrequest::Poll() {
    if (state_ != State::Running) return false;
    if (!startError_.empty()) return Finish(State::Failed, 0, startError_);

    // A block with all its bytes wants no more data, whatever its transfer still has to say.
    for (size_t i = 0; i < _requests.size(); ++i) {
        FileReceiver* block = receiver(i);
        if (block && block->IsComplete() && !_requests[i]->isDone()) _requests[i]->Abort();
    }
    for (size_t i = 0; i < _requests.size(); ++i) {
        FileReceiver* block = receiver(i);
        if (block && block->IsComplete()) continue;
        std::string why = BlockFailure(i);
        if (!why.empty()) return Finish(State::Failed, _requests[i]->responseCode(), why);
        return true;  // later blocks are looked at once this one is complete
    }
    // Every block has all its bytes; they are the download once the writer has put them on disk.
    if (engine::Status written = _fs->Flush(); !written)
        return Finish(State::Failed, _requests.front()->responseCode(), written.message());
    return Finish(State::Succeeded, 0, {});
}

void MultiWebrequest::Dispose() {
    // A download that ended unpolled still gets its verdict; one still running is cancelled, and
    // whatever is in its file is not the download.
    if (state_ == State::Running) Poll();
    if (state_ == State::Running) {
        state_ = State::Failed;
        _isError = true;
    }
    if (_fs) {
        // A failed download's bytes are not the file: what is still queued is dropped, and no write
        // reaches the file after this.
        if (state_ == State::Succeeded) {
            engine::Status closed = _fs->Close();
            if (!closed) {
                engine::Log::Warning("MultiWebrequest " + url_ + ": " + closed.message());
                _isError = true;
            }
        } else {
            _fs->Discard();
        }
        _fs.reset();
    }
    if (!_requests.empty()) {
        lastProgress_ = Progress();
        for (auto& request : _requests) request->Dispose();
        _requests.clear();
    }
}

} // namespace hub
