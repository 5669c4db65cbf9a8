// A log line sink for portable code; the component adds its prefix and sends it to the host.
#pragma once

#include <functional>
#include <string>

namespace transpos {

using LogFn = std::function<void(const std::wstring&)>;

}  // namespace transpos
