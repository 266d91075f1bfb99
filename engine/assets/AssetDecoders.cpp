/*
 * Keeps one process-wide table of decoders by file extension, with a mutex around each
 * registration and lookup.
 */
#include "engine/assets/AssetDecoders.h"

#include <map>
#include <mutex>

namespace engine {
namespace {

struct Registry {
    std::mutex lock;
    // Entries are never removed, so a decoder found stays valid for the process.
    std::map<std::string, AssetDecoders::Decoder> decoders;
};

Registry& TheRegistry() {
    // Constructed on first use, so decoders that register during static initialisation find it
    // ready whatever order their files are initialised in.
    static Registry registry;
    return registry;
}

} // namespace

bool AssetDecoders::Register(std::string extension, Decoder decoder) {
    auto& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    registry.decoders[std::move(extension)] = std::move(decoder);
    return true;
}

const AssetDecoders::Decoder* AssetDecoders::Find(const std::string& extension) {
    auto& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    auto it = registry.decoders.find(extension);
    // The pointer is used after the lock is released; map nodes keep their address while other
    // extensions are added.
    return it == registry.decoders.end() ? nullptr : &it->second;
}

} // namespace engine
