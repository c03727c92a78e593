// xdnd-source: drags files onto an X window the way a file manager does (XDND version 5), for
// the tests; no command-line XDND source is packaged.
//
//   xdnd-source <target window> <root x> <root y> <uri>...
//
// Sends XdndEnter (offering text/uri-list) and one XdndPosition at the point, answers the
// target's request for the list (the URIs joined with CR LF), and prints "status accept=<0|1>
// action=<atom name|None>" for the target's XdndStatus. When accepted it sends XdndDrop and
// prints "finished success=<0|1> action=<…>" for XdndFinished, else XdndLeave and "left".
// Exits with 0 when the exchange completed, 1 when the target is not XDND aware or does not
// answer within 20 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

Display* display = nullptr;
Window self = 0;
Window target = 0;
std::string uriList;
Atom xdndSelection, uriListAtom;

std::string nameOf(Atom atom) {
    if (atom == None) {
        return "None";
    }
    char* name = XGetAtomName(display, atom);
    std::string text = name != nullptr ? name : "?";
    XFree(name);
    return text;
}

void send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = display;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(self);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &e);
    XFlush(display);
}

void answer(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    if (r.selection == xdndSelection && r.target == uriListAtom && r.property != None) {
        XChangeProperty(display, r.requestor, r.property, uriListAtom, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uriList.data()),
                        static_cast<int>(uriList.size()));
        reply.xselection.property = r.property;
    }
    XSendEvent(display, r.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// Waits for the client message `type` from the target, answering selection requests.
bool waitFor(Atom type, XClientMessageEvent& out) {
    // Generous: on a loaded machine the target may take long to get to its queue.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == SelectionRequest) {
                answer(e.xselectionrequest);
            } else if (e.type == ClientMessage && e.xclient.message_type == type) {
                out = e.xclient;
                return true;
            }
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: xdnd-source <target window> <root x> <root y> <uri>...\n", stderr);
        return 2;
    }
    // Each step shows even when the test stops this process part-way.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("cannot open display\n", stderr);
        return 1;
    }
    target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const long x = std::strtol(argv[2], nullptr, 10);
    const long y = std::strtol(argv[3], nullptr, 10);
    for (int i = 4; i < argc; ++i) {
        uriList += std::string(argv[i]) + "\r\n";
    }
    xdndSelection = XInternAtom(display, "XdndSelection", False);
    uriListAtom = XInternAtom(display, "text/uri-list", False);
    const Atom aware = XInternAtom(display, "XdndAware", False);
    const Atom copy = XInternAtom(display, "XdndActionCopy", False);
    self = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);

    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long version = 0;
    if (XGetWindowProperty(display, target, aware, 0, 1, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (count == 1) {
            version = static_cast<long>(*reinterpret_cast<const Atom*>(data));
        }
        XFree(data);
    }
    if (version < 3) {
        std::puts("not aware");
        return 1;
    }
    std::printf("aware version=%ld\n", version);
    XSetSelectionOwner(display, xdndSelection, self, CurrentTime);
    const long used = version < 5 ? version : 5;
    send(XInternAtom(display, "XdndEnter", False), used << 24, static_cast<long>(uriListAtom), 0,
         0);
    send(XInternAtom(display, "XdndPosition", False), 0, (x << 16) | (y & 0xFFFF), CurrentTime,
         static_cast<long>(copy));
    XClientMessageEvent status{};
    if (!waitFor(XInternAtom(display, "XdndStatus", False), status)) {
        std::puts("no status");
        return 1;
    }
    const bool accepted = (status.data.l[1] & 1) != 0;
    std::printf("status accept=%d action=%s\n", accepted ? 1 : 0,
                nameOf(static_cast<Atom>(status.data.l[4])).c_str());
    std::fflush(stdout);
    if (!accepted) {
        send(XInternAtom(display, "XdndLeave", False), 0, 0, 0, 0);
        std::puts("left");
        XCloseDisplay(display);
        return 0;
    }
    send(XInternAtom(display, "XdndDrop", False), 0, CurrentTime, 0, 0);
    XClientMessageEvent finished{};
    if (!waitFor(XInternAtom(display, "XdndFinished", False), finished)) {
        std::puts("no finish");
        return 1;
    }
    std::printf("finished success=%d action=%s\n", (finished.data.l[1] & 1) != 0 ? 1 : 0,
                nameOf(static_cast<Atom>(finished.data.l[2])).c_str());
    XCloseDisplay(display);
    return 0;
}
