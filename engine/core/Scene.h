#pragma once

#include <memory>
#include <string>
#include <vector>

namespace engine {

class GameObject;

enum class LoadSceneMode { Single, Additive };

// A loaded scene: a name and the root objects it owns. The engine keeps one scene for objects
// that survive scene changes ("DontDestroyOnLoad").
class Scene {
public:
    explicit Scene(std::string name, bool persistent = false);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const { return name_; }
    bool persistent() const { return persistent_; }
    const std::vector<std::unique_ptr<GameObject>>& roots() const { return roots_; }
    std::vector<GameObject*> GetRootGameObjects() const;

    void AddRoot(std::unique_ptr<GameObject> object, int index = -1);
    std::unique_ptr<GameObject> RemoveRoot(GameObject* object);
    int IndexOf(const GameObject* object) const;

private:
    std::string name_;
    bool persistent_;
    std::vector<std::unique_ptr<GameObject>> roots_;
};

} // namespace engine
