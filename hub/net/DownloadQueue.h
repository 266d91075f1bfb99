#pragma once

#include "engine/core/Component.h"
#include "engine/routine/Routine.h"
#include "hub/core/Manager.h"
#include "hub/net/FileFetch.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hub {

// One file for a download queue: where to fetch it and the full path to write it to, with the
// callbacks of its end. Assets are shared: the caller, the queue and a group all hold the same
// one, and the queue tells assets apart by identity.
class DownloadAsset {
public:
    DownloadAsset(std::string webUrl, std::string localFile)
        : _webUrl(std::move(webUrl)), _localFile(std::move(localFile)) {}

    const std::string& WebUrl() const { return _webUrl; }
    const std::string& LocalFile() const { return _localFile; }

    // Makes the download resumable (see FileFetch): it streams into LocalFile itself and keeps
    // what arrived when it fails or is cancelled. `md5` is the digest of the whole file; `prefix`,
    // when LocalFile holds a part already, is the digest's state after that part, from which the
    // download continues. Before the asset is queued.
    void SetResumable(std::string md5, std::optional<Md5Stream> prefix = std::nullopt) {
        _resume = FileFetch::Resume{std::move(md5), std::move(prefix)};
    }
    const std::optional<FileFetch::Resume>& resume() const { return _resume; }
    // The file's signed size: a body that runs past it fails there. After SetResumable.
    void SetMaxSize(int64_t bytes) {
        if (_resume) _resume->maxSize = bytes;
    }
    // Also take the file's SHA-256 as it streams in (see FileFetch::Resume). After SetResumable.
    void TakeSha256() {
        if (_resume) _resume->sha256 = true;
    }
    // The MD5 of the file as its download wrote it, hashed while it streamed: known from
    // onComplete on, empty when an existing file was left as it was.
    const std::string& md5() const { return _md5; }
    void SetMd5(std::string md5) { _md5 = std::move(md5); }

    // Called on the main thread after the file was written (or found already present).
    std::function<void(const std::shared_ptr<DownloadAsset>&)> onComplete;
    // Called on the main thread when the download failed or the file could not be written.
    std::function<void()> onError;

private:
    std::string _webUrl;
    std::string _localFile;
    std::optional<FileFetch::Resume> _resume;
    std::string _md5;
};

using DownloadAssetGroup = std::vector<std::shared_ptr<DownloadAsset>>;

// One running download of a queue: a component on a child object "Item" of the queue's object.
// It creates the file's folder and streams its asset's body to disk (FileFetch: a file that
// already exists is left as it is, unless the asset is resumable), then reports through the
// asset's callbacks. A failed item keeps its slot in the queue until the caller stops it. Main
// thread only.
class DownloadItem : public engine::Component {
public:
    ~DownloadItem() override;

    const std::shared_ptr<DownloadAsset>& asset() const { return _asset; }
    // True once the file was handled successfully.
    bool isComplete() const { return _isComplete; }

    void StartDownload(std::shared_ptr<DownloadAsset> asset);
    // Stops the step operation, releases the download and forgets the asset.
    void Stop();

    void OnDestroy() override;

protected:
    // `logPrefix` starts every line of this item ("DownloadSingleFiles>> ").
    explicit DownloadItem(const char* logPrefix) : logPrefix_(logPrefix) {}

    std::shared_ptr<FileFetch> _downloader;

private:
    engine::Routine AsycDownload();
    void ReportError(const std::shared_ptr<DownloadAsset>& asset);

    const char* logPrefix_;
    std::shared_ptr<DownloadAsset> _asset;
    bool _isComplete = false;
};

// The download queue of one layer: a single-instance component on the object "[DownloadManager]",
// kept across scene changes. Waiting assets start in order, at most startsPerFrame per frame and
// at most maxLoadingCount at once (one and ten unless the operator's settings say otherwise);
// each runs as a DownloadItem of type Self::ItemType. Transfers run on the engine's one transfer
// pool, so consecutive files from one server go over the connections already open to it. Main
// thread only.
template <class Self>
class DownloadQueue : public Manager<Self> {
public:
    using Asset = DownloadAsset;
    using AssetGroup = DownloadAssetGroup;
    using GroupCallback = std::function<void(const AssetGroup&)>;
    using GroupProgress = std::function<void(const AssetGroup&, float)>;

    // Downloads running at once, and downloads started in one frame: taken from the operator's
    // settings (downloadsAtOnce, downloadStartsPerFrame) when the queue is created, at least 1.
    int maxLoadingCount = 10;
    int startsPerFrame = 1;

    // Appends `asset` to the waiting list.
    void LoadAsset(std::shared_ptr<Asset> asset);
    // Queues every asset of `assetGroup`, in order, replacing their callbacks with the group's:
    // `onProgress` (may be empty) gets the fraction of files written after each one; `onLoaded`
    // comes once every file was written, `onLoadFailed` once at the first failure. A group that
    // had a failure still reports `onLoaded` if the others are all written later, unless the
    // caller stopped the queue. An empty group reports nothing.
    void LoadGroup(AssetGroup assetGroup, GroupCallback onLoaded, GroupCallback onLoadFailed,
                   GroupProgress onProgress = nullptr);
    // Cancels `asset`: its running download stops and frees its slot at once, and every entry of
    // it leaves the waiting list.
    void StopLoadAsset(const std::shared_ptr<Asset>& asset);
    // Cancels everything: waiting assets are dropped, running downloads stop at once (nothing
    // of theirs is reported any more) and their objects go at the end of the frame.
    void DisposeAll();

    // Waiting assets, first to start first; and the items that hold a slot.
    const std::deque<std::shared_ptr<Asset>>& waitingAssets() const { return _allAssets; }
    size_t runningCount() const { return _currItems.size(); }

    // Both give the slots of finished items back and start waiting assets, within the frame's
    // share of starts: an item ends in the frame's step operations, after Update, so the late
    // pass hands its slot on in the frame it ended instead of the next one.
    void Update() override;
    void LateUpdate() override;

protected:
    void OnCreated() override;

private:
    struct Group;
    void OnGroupFileWritten(const std::shared_ptr<Group>& group);
    void OnGroupFileFailed(const std::shared_ptr<Group>& group);
    void ForgetGroup(const std::shared_ptr<Group>& group);
    // Drops groups none of whose assets is waiting or running any more.
    void PruneGroups();
    // Frees the slots of finished items and starts what the frame's share of starts allows.
    void Pace();

    std::deque<std::shared_ptr<Asset>> _allAssets;
    std::vector<engine::ObjectRef<DownloadItem>> _currItems;
    // Groups still reporting. The assets' callbacks hold their group weakly, so a cancelled group
    // is freed here instead of living on in a cycle through its own assets.
    std::vector<std::shared_ptr<Group>> _groups;
    // The frame the starts below were counted in, and how many it has had.
    uint64_t _startsFrame = 0;
    int _startsInFrame = 0;
};

} // namespace hub
