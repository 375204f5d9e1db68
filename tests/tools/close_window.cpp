// Asks a window to close as a window manager's close button does, with a WM_DELETE_WINDOW message,
// on a display that has no window manager:  twitts-close-window <window id>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

// Interns `name` with a blocking round trip and gives XCB_ATOM_NONE when there is no reply. The 0
// means "not only if it exists", so the server creates an atom that no client has named yet.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: twitts-close-window <window id>\n");
        return 2;
    }
    char* end = nullptr;
    // Base 0 takes both 0x1a00003 and its decimal form. The end pointer then rejects an empty
    // argument and trailing characters such as 12abc.
    const unsigned long window = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "twitts-close-window: not a window id: %s\n", argv[1]);
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so a null test would miss the
    // error.
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "twitts-close-window: cannot open the display\n");
        return 1;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server sends the event to the client that created the window,
    // whatever events it selected.
    xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char*>(&event));
    // Waits for the server's answer, so the event is processed before the disconnect.
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    const int rc = error ? 1 : 0;
    if (error)
        std::fprintf(stderr, "twitts-close-window: no such window: %s\n", argv[1]);
    std::free(error);
    xcb_disconnect(connection);
    return rc;
}
