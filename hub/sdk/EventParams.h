#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hub {

// The string parameters of one analytics event, in the order the sender added them. The order
// is kept all the way to the log line and the recorded event, which is why this is a list and
// not a map; senders add each name once.
using EventParams = std::vector<std::pair<std::string, std::string>>;

} // namespace hub
