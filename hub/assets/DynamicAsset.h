#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/Component.h"
#include "engine/ui/UIEvent.h"
#include "hub/assets/ResManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class Image;
class Material;
} // namespace engine

namespace hub {

// Shows an image loaded by path through ResManager on the object it sits on: on its UI image, on
// its raw image (the texture, cut to the sprite's rectangle) when it has no UI image, or as a
// texture of `material`. A path with ".xml" names an atlas, and frameName picks its sprite. Until
// something is shown a UI image carries a shared transparent placeholder.
//
// A load that ends after the path changed is ignored; a failed load leaves what was shown. The
// settings come from the scene or template that carries the component. Main thread only.
class DynamicAsset : public engine::Component {
public:
    // Settings.
    bool autoLoad = false;
    bool textureReadonly = true;
    bool replaceMatTexture = false;
    std::shared_ptr<engine::Material> material;
    // The material property that receives the texture; the main texture unless set.
    std::string nameId = "_MainTex";
    bool restoreOnDisable = false;
    std::shared_ptr<engine::Texture2D> prevTex;
    // Marks loaded assets cached, and keeps them on destruction.
    bool cacheAsset = false;
    bool autoDisposeAsset = false;

    // Raised after a load has been shown.
    engine::UIEvent<> onInited;

    // The resource path, stored without the manager's searchPath in front.
    const std::string& url();
    // A different value is stored and loaded (or cleared, when empty); before the start of a
    // component that loads on start, the start does it.
    void SetUrl(const std::string& value);
    const std::string& frameName() const { return _frameName; }
    void SetFrameName(const std::string& value);
    const ResManager::AssetPtr& asset() const { return _asset; }
    bool started() const { return _started; }

    virtual void LoadSprite();
    virtual void ShowSprite();
    virtual void RemoveSprite(bool disposeAsset = false);

    // The request a component makes for a path: StreamingAssets (a persistent copy wins), an
    // atlas when ".xml" follows the first character.
    static ResManager::AssetPtr CreateAsset(const std::string& url, bool textureReadonly = true);
    // Loads the paths of many components as one group, then lets each show its image, then calls
    // onInited. Components destroyed meanwhile are skipped.
    static void Init(const std::vector<DynamicAsset*>& dynamicAssets, std::function<void()> onInited,
                     std::function<void(float)> onProgress = {});

    // The shared transparent placeholder: 2x2 white pixels with alpha 0, pivot at the lower left.
    static std::shared_ptr<engine::Sprite> TransparentSprite();

    void Awake() override;
    void Start() override;
    void OnDisable() override;
    void OnDestroy() override;
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;

protected:
    // Puts a sprite on the object's UI image, or on its raw image when it has none.
    void Show(const std::shared_ptr<engine::Sprite>& sprite);
    void StripSearchPath();

    std::string _url;
    std::string _frameName;
    engine::ObjectRef<engine::Image> m_Image;
    ResManager::AssetPtr _asset;
    bool _started = false;
};

} // namespace hub
