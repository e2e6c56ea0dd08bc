// The fixed time-outs of the process's HTTP machinery.
#pragma once

#include <chrono>

#include "core/clock.h"

namespace lk::xnet {

inline constexpr Duration kDialTimeout = std::chrono::seconds(30);        // TCP connect, proxy dial included
inline constexpr Duration kKeepAlive = std::chrono::milliseconds(22500);  // 3/4 of the dial time-out
inline constexpr Duration kResponseHeaderTimeout = std::chrono::seconds(30);
inline constexpr Duration kTLSHandshakeTimeout = std::chrono::seconds(15);
inline constexpr Duration kIdleConnTimeout = std::chrono::seconds(180);
inline constexpr Duration kClientTimeout = std::chrono::seconds(60);  // one request on the default client

}  // namespace lk::xnet
