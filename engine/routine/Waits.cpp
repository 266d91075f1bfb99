#include "engine/routine/Waits.h"

#include "engine/time/Time.h"

namespace engine {
namespace {

// Frame times are sums of frame steps, so 30 steps of 1/60 s can land a hair short of 0.5 s; the
// same tolerance as the loop's fixed ticks and RunFor keeps a wait from ending a frame late.
constexpr double kTimeEpsilon = 1e-9;

} // namespace

WaitForSeconds::WaitForSeconds(double seconds) : deadline_(Time::time() + seconds) {}
bool WaitForSeconds::Ready() { return Time::time() + kTimeEpsilon >= deadline_; }

WaitForSecondsRealtime::WaitForSecondsRealtime(double seconds) : deadline_(Time::unscaledTime() + seconds) {}
bool WaitForSecondsRealtime::Ready() { return Time::unscaledTime() + kTimeEpsilon >= deadline_; }

} // namespace engine
