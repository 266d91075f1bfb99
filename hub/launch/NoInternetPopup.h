#pragma once

#include "engine/core/Component.h"

namespace hub {

// The popup the launch page shows at launch end when the internet is not reachable. It covers
// the page, play button included, until the user closes it; the hub then goes on offline (the
// built-in sub apps still play).
class NoInternetPopup : public engine::Component {
public:
    // Bound to the popup's close button in its template.
    void OnClickClose();
};

} // namespace hub
