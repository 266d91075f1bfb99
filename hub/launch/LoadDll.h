#pragma once

#include "engine/core/Component.h"

namespace hub {

// The code loader: its object stays inactive in the launch scene until launch end, and
// activating it starts the load of the run-time code module.
class LoadDll : public engine::Component {
public:
    void Start() override { StartGame(); }
    void StartGame();
    bool started() const { return started_; }

private:
    bool started_ = false;
};

} // namespace hub
