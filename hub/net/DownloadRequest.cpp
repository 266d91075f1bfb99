#include "hub/net/DownloadRequest.h"

namespace hub {

bool DownloadRequest::keepWaiting() {
    if (OnProgress) {
        // A copy, because callers clear or replace the slot from inside their handler.
        auto report = OnProgress;
        report(Progress());
    }
    return Poll();
}

} // namespace hub
