#pragma once

// The top-level windows the window manager lists (EWMH `_NET_CLIENT_LIST` on
// the root window) and the processes that own them (`_NET_WM_PID`). Only X11
// (and Xwayland clients) publish this; Wayland has no such list.

#include <cstdint>
#include <vector>

namespace dornave::WindowList {

// The owners' process ids, each once; empty when there is no X display, no
// window manager, or the build has no X11 client library.
std::vector<std::int32_t> clientPids();

} // namespace dornave::WindowList
