/*
 * Programs the fake bridge so that the activity's getAllApp answers an object whose size and get
 * serve the given package names.
 */
#include "platform/PlatformFixture.h"

namespace hubtest {

using engine::BridgeValue;

void PlatformFixture::InstallApps(std::vector<std::string> names) {
    bridge_->activity["getAllApp"] = [this, names](const std::vector<BridgeValue>&) -> engine::Result<BridgeValue> {
        FakeBridge::Object list{"java.util.ArrayList", {}, {}};
        list.methods["size"] = Answer(static_cast<int32_t>(names.size()));
        // Each get makes a new app reference, live until released. An index outside the list
        // throws from at().
        list.methods["get"] = [this, names](const std::vector<BridgeValue>& args) -> engine::Result<BridgeValue> {
            FakeBridge::Object app{"PackageInfo", {}, {}};
            app.fields["packageName"] = names.at(static_cast<size_t>(std::get<int32_t>(args.at(0))));
            return BridgeValue(bridge_->Make(std::move(app)));
        };
        return BridgeValue(bridge_->Make(std::move(list)));
    };
}

} // namespace hubtest
