#include "hub/net/DownloadQueue.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "hub/core/OperatorSettings.h"
#include "hub/net/DownloadOneFile.h"
#include "hub/net/DownloadSingleFiles.h"

#include <algorithm>

namespace hub {

DownloadItem::~DownloadItem() {
    if (_downloader) _downloader->Dispose();
}

void DownloadItem::StartDownload(std::shared_ptr<DownloadAsset> asset) {
    if (!asset) return;
    _asset = std::move(asset);
    _isComplete = false;
    engine::Log::Info(std::string(logPrefix_) + "start load:" + _asset->LocalFile());
    StartRoutine(AsycDownload());
}

void DownloadItem::Stop() {
    // The routine stops before the fetch is disposed: disposing a running fetch ends it with a
    // cancelled failure, which the routine would otherwise pass to ReportError.
    StopAllRoutines();
    if (_downloader) _downloader->Dispose();
    _downloader.reset();
    _asset.reset();
}

void DownloadItem::OnDestroy() {
    if (_downloader) _downloader->Dispose();
    _downloader.reset();
}

void DownloadItem::ReportError(const std::shared_ptr<DownloadAsset>& asset) {
    engine::Log::Error(std::string(logPrefix_) + "error:" + asset->LocalFile());
    // Comes last because the callback may destroy this item; no member is touched after it.
    if (asset->onError) asset->onError();
}

engine::Routine DownloadItem::AsycDownload() {
    // The asset's callbacks may stop this item and destroy its object at once, so after each of
    // them the item is looked up again; the asset and the download are held here meanwhile.
    engine::ObjectRef<DownloadItem> self(this);
    std::shared_ptr<DownloadAsset> asset = _asset;
    auto download = std::make_shared<FileFetch>(asset->WebUrl(), asset->LocalFile(), asset->resume(), logPrefix_);
    _downloader = download;
    co_await engine::KeepWaiting<FileFetch>(download);

    if (const engine::Status& fetched = download->status(); !fetched) {
        engine::Log::Warning(std::string(logPrefix_) + fetched.message() + ": " + asset->LocalFile());
        ReportError(asset);
        co_return;
    }
    // Set before onComplete, whose receiver may read the digest.
    asset->SetMd5(download->md5());
    download->Dispose();
    if (asset->onComplete) asset->onComplete(asset);
    if (!self) co_return;
    engine::Log::Info(std::string(logPrefix_) + "success:" + asset->LocalFile());
    // Set last, so Update frees the slot only after onComplete has returned; a failed download
    // does not get here and keeps its slot.
    _isComplete = true;
}

template <class Self>
struct DownloadQueue<Self>::Group {
    AssetGroup assets;
    // Counts down on success and failure alike; at 0 the group leaves _groups.
    size_t remaining = 0;
    GroupCallback onLoaded;
    GroupCallback onLoadFailed;
    GroupProgress onProgress;
};

template <class Self>
void DownloadQueue<Self>::OnCreated() {
    this->gameObject()->SetName(Self::ObjectName);
    const OperatorSettings& settings = OperatorSettings::Get();
    // With a limit of 0 every Update would find the slots full and start nothing.
    maxLoadingCount = std::max(1, settings.downloadsAtOnce);
    startsPerFrame = std::max(1, settings.downloadStartsPerFrame);
}

template <class Self>
void DownloadQueue<Self>::LoadAsset(std::shared_ptr<Asset> asset) {
    if (!asset) return;
    _allAssets.push_back(std::move(asset));
}

template <class Self>
void DownloadQueue<Self>::Update() {
    Pace();
}

template <class Self>
void DownloadQueue<Self>::LateUpdate() {
    Pace();
}

template <class Self>
void DownloadQueue<Self>::Pace() {
    // Items that went or finished give their slot back; failed ones keep it.
    for (size_t i = 0; i < _currItems.size();) {
        DownloadItem* item = _currItems[i].Get();
        if (item && !item->isComplete()) {
            ++i;
            continue;
        }
        if (item) engine::GameObject::Destroy(item->gameObject(), engine::DestroyMode::Immediate);
        _currItems.erase(_currItems.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const uint64_t frame = engine::Engine::Instance().timeState().frameCount;
    if (frame != _startsFrame) {
        _startsFrame = frame;
        _startsInFrame = 0;
    }
    for (; _startsInFrame < startsPerFrame; ++_startsInFrame) {
        if (static_cast<int>(_currItems.size()) >= maxLoadingCount || _allAssets.empty()) return;
        std::shared_ptr<Asset> asset = std::move(_allAssets.front());
        _allAssets.pop_front();
        engine::GameObject* object = engine::GameObject::Create("Item", this->gameObject());
        auto* item = object->AddComponent<typename Self::ItemType>();
        _currItems.emplace_back(item);
        item->StartDownload(std::move(asset));
    }
}

template <class Self>
void DownloadQueue<Self>::LoadGroup(AssetGroup assetGroup, GroupCallback onLoaded, GroupCallback onLoadFailed,
                                    GroupProgress onProgress) {
    if (assetGroup.empty()) return;
    auto group = std::make_shared<Group>();
    group->assets = std::move(assetGroup);
    group->remaining = group->assets.size();
    group->onLoaded = std::move(onLoaded);
    group->onLoadFailed = std::move(onLoadFailed);
    group->onProgress = std::move(onProgress);
    _groups.push_back(group);

    // The assets may outlive the queue and the group, so their callbacks hold both weakly and do
    // nothing once either is gone.
    engine::ObjectRef<Self> queue(static_cast<Self*>(this));
    std::weak_ptr<Group> weak = group;
    for (auto& asset : group->assets) {
        if (!asset) continue;
        asset->onComplete = [queue, weak](const std::shared_ptr<Asset>&) {
            auto g = weak.lock();
            if (Self* q = queue.Get(); q && g) q->OnGroupFileWritten(g);
        };
        asset->onError = [queue, weak] {
            auto g = weak.lock();
            if (Self* q = queue.Get(); q && g) q->OnGroupFileFailed(g);
        };
        LoadAsset(asset);
    }
}

template <class Self>
void DownloadQueue<Self>::OnGroupFileWritten(const std::shared_ptr<Group>& group) {
    if (group->remaining > 0) --group->remaining;
    // Done with before the callbacks: either may destroy the queue at once (the updater does
    // when a download is cancelled), and a queue destroyed from onProgress reports nothing more.
    if (group->remaining == 0) ForgetGroup(group);
    engine::ObjectRef<Self> self(static_cast<Self*>(this));
    float length = static_cast<float>(group->assets.size());
    // `remaining` has already dropped: after the first of four files it is 3, which reports 1 -
    // 3/4 = 0.25.
    if (group->onProgress) group->onProgress(group->assets, 1.0f - static_cast<float>(group->remaining) / length);
    if (!self || group->remaining > 0) return;
    if (group->onLoaded) group->onLoaded(group->assets);
}

template <class Self>
void DownloadQueue<Self>::OnGroupFileFailed(const std::shared_ptr<Group>& group) {
    // A failed file counts as done, so a file written later can still bring the count to 0 and
    // reach onLoaded.
    if (group->remaining > 0) --group->remaining;
    if (group->remaining == 0) ForgetGroup(group);
    // Once per group: the first failure is the one that counts.
    GroupCallback onLoadFailed = std::move(group->onLoadFailed);
    // A moved-from std::function is in an unspecified state; null makes later failures of the
    // group skip the callback.
    group->onLoadFailed = nullptr;
    if (onLoadFailed) onLoadFailed(group->assets);
}

template <class Self>
void DownloadQueue<Self>::ForgetGroup(const std::shared_ptr<Group>& group) {
    std::erase(_groups, group);
}

template <class Self>
void DownloadQueue<Self>::PruneGroups() {
    // A failed item still holds its slot and its asset, so its group is kept until that item is
    // stopped.
    auto queued = [this](const std::shared_ptr<Asset>& asset) {
        if (std::find(_allAssets.begin(), _allAssets.end(), asset) != _allAssets.end()) return true;
        for (auto& ref : _currItems)
            if (DownloadItem* item = ref.Get(); item && item->asset() == asset) return true;
        return false;
    };
    std::erase_if(_groups, [&](const std::shared_ptr<Group>& group) {
        return std::none_of(group->assets.begin(), group->assets.end(), queued);
    });
}

template <class Self>
void DownloadQueue<Self>::StopLoadAsset(const std::shared_ptr<Asset>& asset) {
    if (!asset) return;
    // Held here: the item and the waiting list may hold the last references.
    std::shared_ptr<Asset> keep = asset;
    for (auto it = _currItems.begin(); it != _currItems.end(); ++it) {
        DownloadItem* item = it->Get();
        if (!item || item->asset() != keep) continue;
        item->Stop();
        // The erase invalidates `it`, so the loop must end after this match; the item itself lives
        // until the Destroy below.
        _currItems.erase(it);
        engine::GameObject::Destroy(item->gameObject(), engine::DestroyMode::Immediate);
        break;
    }
    std::erase(_allAssets, keep);
    // Runs once the asset is in neither list, since its group would otherwise still look queued.
    PruneGroups();
}

template <class Self>
void DownloadQueue<Self>::DisposeAll() {
    this->StopAllRoutines();
    _allAssets.clear();
    // Releases the groups, so callbacks of their assets can no longer lock one and report nothing.
    _groups.clear();
    engine::GameObject* object = this->gameObject();
    std::vector<engine::ObjectRef<engine::GameObject>> children;
    // References are collected first, so the loop below does not walk the child list while it
    // destroys children.
    for (auto& child : object->children()) children.emplace_back(child.get());
    for (auto& ref : children) {
        engine::GameObject* child = ref.Get();
        if (!child) continue;
        // Stopped now, so that nothing finishes and reports before the objects go.
        for (DownloadItem* item : child->GetComponents<DownloadItem>()) item->Stop();
        // _currItems keeps its entries for now; Update drops them once their objects are gone.
        engine::GameObject::Destroy(child);
    }
}

// The template's bodies are in this file, so both queues are instantiated here; their headers
// declare them extern.
template class DownloadQueue<DownloadSingleFiles>;
template class DownloadQueue<DownloadOneFile>;

} // namespace hub
