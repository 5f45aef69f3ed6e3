/*
 * Asks the X server which processes own the listed windows, over a connection opened and closed
 * within each call. The root window's property gives the window ids, and a second property on each
 * window gives a process id. Failures along the way end in an empty list, while a window without a
 * usable id is just skipped.
 */
#include "monitor/WindowList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef DORNAVE_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace dornave::WindowList {

#ifdef DORNAVE_HAVE_XCB
namespace {

// XCB replies are malloc'ed, so they need free rather than delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// The 1 means only if it exists: a name no client has interned yields XCB_ATOM_NONE instead of a
// new atom.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const auto cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

} // namespace

std::vector<std::int32_t> clientPids() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return {};
    }
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(display, &screenNumber));
    // xcb_connect reports failure through an error state on the object it returns, which still has
    // to be disconnected.
    if (!connection || xcb_connection_has_error(connection.get()) != 0) {
        return {};
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // For ":0.1" screenNumber is 1, so this steps once to the second screen.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return {};
    }
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t clientList = atom(connection.get(), "_NET_CLIENT_LIST");
    const xcb_atom_t wmPid = atom(connection.get(), "_NET_WM_PID");
    if (clientList == XCB_ATOM_NONE || wmPid == XCB_ATOM_NONE) {
        return {};
    }
    // At most 65,536 windows: more is no window manager's list.
    const Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        connection.get(),
        xcb_get_property(connection.get(), 0, root, clientList, XCB_ATOM_WINDOW, 0, 65536),
        nullptr));
    // A missing property answers with format 0 and no type, so it stops here too.
    if (!list || list->format != 32 || list->type != XCB_ATOM_WINDOW) {
        return {};
    }
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    // The length is in bytes: 12 bytes are 3 windows.
    const int count = xcb_get_property_value_length(list.get()) / 4;
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(count));
    // All requests go out before the first reply is awaited, saving a round trip per window.
    for (int i = 0; i < count; ++i) {
        cookies.push_back(
            xcb_get_property(connection.get(), 0, windows[i], wmPid, XCB_ATOM_CARDINAL, 0, 1));
    }
    std::vector<std::int32_t> pids;
    for (const auto& cookie : cookies) {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection.get(), cookie, nullptr));
        // A window closed since the list was read gives no reply.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 4) {
            const auto pid =
                *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            // Larger values would turn negative in the cast.
            if (pid > 0 && pid <= 0x7fffffff) {
                pids.push_back(static_cast<std::int32_t>(pid));
            }
        }
    }
    // unique drops only adjacent repeats, so sorting comes first: 40, 12, 40 becomes 12, 40.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}
#else
std::vector<std::int32_t> clientPids() {
    return {};
}
#endif

} // namespace dornave::WindowList
