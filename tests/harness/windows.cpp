// Talking to X: the connection, the window tree walked to the window SDL
// draws into, XTest's keys and the WM_DELETE_WINDOW message.
#include "harness/windows.h"

#include <string.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <vector>

#include "harness/clocks.h"
#include "harness/internal.h"

namespace harness {

using detail::Connect;
using detail::SleepSeconds;
using detail::XConnection;

namespace {

// A failed request (a window that went away, an area off the screen) makes
// the call fail instead of ending the test program.
int IgnoreXError(Display *, XErrorEvent *)
{
    return 0;
}

}  // namespace

namespace detail {

XConnection Connect(const std::string &display)
{
    // The handler is one per process, not per connection. It is set before opening, so it's in
    // place for the first request.
    XSetErrorHandler(IgnoreXError);
    return XConnection(XOpenDisplay(display.c_str()));
}

}  // namespace detail

namespace {

// The children of w, bottom first; *parent becomes w's parent (0 on failure).
std::vector<Window> Children(Display *d, Window w, Window *parent = nullptr)
{
    // par starts at 0 and *parent is cleared before the query, so a failed one leaves an empty
    // list and parent 0. Callers that climb the tree rely on that 0 to stop.
    Window root, par = 0, *kids = nullptr;
    unsigned int n = 0;
    std::vector<Window> result;
    if (parent)
        *parent = 0;
    if (!XQueryTree(d, w, &root, &par, &kids, &n))
        return result;
    result.assign(kids, kids + n);
    // Xlib allocates the list and the caller frees it; a window without children may give a null
    // list.
    if (kids)
        XFree(kids);
    if (parent)
        *parent = par;
    return result;
}

bool Viewable(Display *d, Window w, XWindowAttributes *attributes)
{
    // IsViewable means that the window and all its ancestors are mapped. InputOnly windows are
    // left out because they can't show a picture.
    return XGetWindowAttributes(d, w, attributes) && attributes->map_state == IsViewable &&
           attributes->c_class == InputOutput;
}

// Keeps the bottom-first order of Children, so the last element is the topmost window.
std::vector<Window> ViewableChildren(Display *d, Window w)
{
    std::vector<Window> result;
    XWindowAttributes a;
    for (Window child : Children(d, w))
        if (Viewable(d, child, &a))
            result.push_back(child);
    return result;
}

// The client window a window manager has framed in frame: frame or the first
// viewable window below it that has the WM_STATE the window manager gives its
// clients; 0 for none.
Window ClientIn(Display *d, Window frame)
{
    Atom state = XInternAtom(d, "WM_STATE", False);
    std::vector<Window> queue{frame};
    for (size_t i = 0; i < queue.size(); i++) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, queue[i], state, 0, 0, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            type != 0) {
            if (data)
                XFree(data);
            return queue[i];
        }
        for (Window child : ViewableChildren(d, queue[i]))
            queue.push_back(child);
    }
    return 0;
}

// The topmost viewable top-level window, followed down through single
// viewable children to the window SDL draws into. Under a window manager,
// the topmost client window instead of the top-level: the window manager's
// own windows (openbox's, off the screen) and frames are passed over.
bool FindWindow(Display *d, WindowInfo *info)
{
    std::vector<Window> tops = ViewableChildren(d, DefaultRootWindow(d));
    if (tops.empty())
        return false;
    Window w = tops.back();
    for (auto top = tops.rbegin(); top != tops.rend(); ++top) {
        if (Window client = ClientIn(d, *top)) {
            w = client;
            break;
        }
    }
    for (std::vector<Window> kids; (kids = ViewableChildren(d, w)).size() == 1;)
        w = kids[0];
    XWindowAttributes a;
    Window ignored;
    if (!XGetWindowAttributes(d, w, &a))
        return false;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &info->x, &info->y, &ignored))
        return false;
    info->window = w;
    info->width = a.width;
    info->height = a.height;
    return true;
}

bool HasDeleteProtocol(Display *d, Window w)
{
    Atom *protocols = nullptr;
    int n = 0;
    // Fails for a window without the WM_PROTOCOLS property, which counts as not having the
    // protocol.
    if (!XGetWMProtocols(d, w, &protocols, &n))
        return false;
    Atom wanted = XInternAtom(d, "WM_DELETE_WINDOW", False);
    bool found = false;
    for (int i = 0; i < n; i++)
        found = found || protocols[i] == wanted;
    XFree(protocols);
    return found;
}

// The window carrying WM_DELETE_WINDOW: w itself, one below it, or one above.
Window ProtocolWindow(Display *d, Window w)
{
    std::vector<Window> queue{w};
    // A breadth-first search in which the queue grows while it is walked, so nearer windows win
    // over deeper ones. It goes by index because push_back may move the elements and invalidate
    // iterators.
    for (size_t i = 0; i < queue.size(); i++) {
        if (HasDeleteProtocol(d, queue[i]))
            return queue[i];
        for (Window child : Children(d, queue[i]))
            queue.push_back(child);
    }
    Window root = DefaultRootWindow(d);
    for (Window up = w; up != root && up != 0;) {
        if (HasDeleteProtocol(d, up))
            return up;
        // up is passed by value as the window and by pointer as the result, so each step replaces
        // it with its own parent. A failed query sets it to 0 and ends the loop.
        Children(d, up, &up);
    }
    return 0;
}

// The child of the root that holds w: where a window manager would put the
// focus (SDL selects key events there, not on its inner window).
Window TopLevel(Display *d, Window w)
{
    Window root = DefaultRootWindow(d), parent;
    while (w != 0 && w != root) {
        // With root > A > B > w the steps are w, B, A, and A is returned because its parent is the
        // root. When a query fails, the last window reached is returned.
        Children(d, w, &parent);
        if (parent == root || parent == 0)
            return w;
        w = parent;
    }
    return w;
}

// Key codes for one key stroke. The modifiers are in the order they are pressed, and key 0 means
// that there is no such key.
struct KeyPlan {
    std::vector<KeyCode> modifiers;
    KeyCode key = 0;
};

bool ParseKeys(Display *d, const std::string &keys, KeyPlan *plan)
{
    static const struct {
        const char *prefix;
        KeySym sym;
    } kModifiers[] = {{"ctrl+", XK_Control_L}, {"shift+", XK_Shift_L}, {"alt+", XK_Alt_L}};
    std::string rest = keys;
    // Passes repeat until one strips nothing, so prefixes may come in any order. "shift+ctrl+c"
    // loses "shift+" in the first pass and "ctrl+" in the second; the third finds nothing and
    // leaves "c".
    for (bool more = true; more;) {
        more = false;
        for (const auto &m : kModifiers)
            if (rest.compare(0, strlen(m.prefix), m.prefix) == 0) {
                plan->modifiers.push_back(XKeysymToKeycode(d, m.sym));
                rest = rest.substr(strlen(m.prefix));
                more = true;
            }
    }
    KeySym sym = XStringToKeysym(rest.c_str());
    // A name X doesn't know and a key the keyboard map lacks both end as key code 0, which makes
    // the parse fail.
    plan->key = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    return plan->key != 0;
}

}  // namespace

bool WaitForWindow(const std::string &display, double timeoutSeconds, WindowInfo *info)
{
    // Each round opens a new connection, so a server that can't be reached yet is simply tried
    // again. The deadline is checked after the try: a timeout of 0 still looks once.
    for (double deadline = Seconds() + timeoutSeconds;; SleepSeconds(0.05)) {
        XConnection d = Connect(display);
        if (d && FindWindow(d.get(), info))
            return true;
        if (Seconds() >= deadline)
            return false;
    }
}

std::vector<ProgramWindow> FindProgramWindows(const std::string &display)
{
    std::vector<ProgramWindow> found;
    XConnection d = Connect(display);
    if (!d)
        return found;
    Display *dpy = d.get();
    std::vector<Window> queue = {DefaultRootWindow(dpy)};
    for (size_t i = 0; i < queue.size(); i++) {
        // One by one: GCC 14 takes a range inserted into the vector it
        // grows for an overflow (-Wstringop-overflow).
        for (Window kid : Children(dpy, queue[i]))
            queue.push_back(kid);
        XClassHint hint = {nullptr, nullptr};
        if (i == 0 || !XGetClassHint(dpy, queue[i], &hint))
            continue;
        const bool ours = hint.res_class && strcmp(hint.res_class, "countdown") == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes a;
        Window ignored;
        ProgramWindow w;
        if (ours && XGetWindowAttributes(dpy, queue[i], &a) &&
            XTranslateCoordinates(dpy, queue[i], DefaultRootWindow(dpy), 0, 0, &w.info.x, &w.info.y,
                                  &ignored)) {
            w.info.window = queue[i];
            w.info.width = a.width;
            w.info.height = a.height;
            w.shown = Viewable(dpy, queue[i], &a);
            found.push_back(w);
        }
    }
    return found;
}

bool FindProgramWindow(const std::string &display, WindowInfo *info)
{
    for (const ProgramWindow &w : FindProgramWindows(display))
        if (w.shown) {
            *info = w.info;
            return true;
        }
    return false;
}

bool SendKey(const std::string &display, const WindowInfo &info, const std::string &keys)
{
    XConnection d = Connect(display);
    KeyPlan plan;
    if (!d || !ParseKeys(d.get(), keys, &plan))
        return false;
    Display *dpy = d.get();
    // Moves the pointer to the middle of the window: x 100 and width 800 give 500. Should the
    // focus revert to PointerRoot, keys go to the window under the pointer.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), info.x + info.width / 2, info.y + info.height / 2,
                         CurrentTime);
    XSetInputFocus(dpy, TopLevel(dpy, info.window), RevertToPointerRoot, CurrentTime);
    for (KeyCode m : plan.modifiers)
        XTestFakeKeyEvent(dpy, m, True, CurrentTime);
    XTestFakeKeyEvent(dpy, plan.key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, plan.key, False, CurrentTime);
    // Released in reverse order and after the key, so the key is struck with all modifiers down.
    // One left pressed would stay down on the server and alter later keys.
    for (auto m = plan.modifiers.rbegin(); m != plan.modifiers.rend(); ++m)
        XTestFakeKeyEvent(dpy, *m, False, CurrentTime);
    // Returns once the server has processed the requests; the program may not have read its key
    // events yet.
    XSync(dpy, False);
    return true;
}

namespace {

// Sends a client message of type about the program's client window (the one
// carrying WM_DELETE_WINDOW): to that window itself, or to the root window,
// as the window manager's clients do.
bool SendClientMessage(const std::string &display, const WindowInfo &info, const char *type, long first,
                       bool toRoot)
{
    XConnection d = Connect(display);
    if (!d)
        return false;
    Window target = ProtocolWindow(d.get(), info.window);
    if (!target)
        return false;
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(d.get(), type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = CurrentTime;
    bool sent = toRoot ? XSendEvent(d.get(), DefaultRootWindow(d.get()), False,
                                    SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0
                       : XSendEvent(d.get(), target, False, NoEventMask, &event) != 0;
    XSync(d.get(), False);
    return sent;
}

bool SendToRoot(const std::string &display, const WindowInfo &info, const char *type, long first)
{
    return SendClientMessage(display, info, type, first, true);
}

}  // namespace

bool CloseWindow(const std::string &display, const WindowInfo &info)
{
    XConnection d = Connect(display);
    if (!d)
        return false;
    const long deleteWindow = (long)XInternAtom(d.get(), "WM_DELETE_WINDOW", False);
    return SendClientMessage(display, info, "WM_PROTOCOLS", deleteWindow, false);
}

bool MinimiseWindow(const std::string &display, const WindowInfo &info)
{
    return SendToRoot(display, info, "WM_CHANGE_STATE", IconicState);
}

bool ShowWindowAgain(const std::string &display, const WindowInfo &info)
{
    return SendToRoot(display, info, "_NET_ACTIVE_WINDOW", 2);  // 2: asked for by a pager or task bar
}

CoveringWindow::CoveringWindow(const std::string &display, const WindowInfo &over)
{
    XConnection d = Connect(display);
    if (!d)
        return;
    Display *dpy = d.get();
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.override_redirect = True;  // where it is put, whatever manages the windows
    attributes.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), over.x, over.y, (unsigned)over.width,
                             (unsigned)over.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(dpy, w, ExposureMask);
    XMapRaised(dpy, w);
    // The server draws the background before it reports the first expose.
    XEvent event;
    for (double deadline = Seconds() + kStepBudget; Seconds() < deadline; SleepSeconds(0.01)) {
        if (XCheckWindowEvent(dpy, w, ExposureMask, &event)) {
            connection_ = d.release();
            return;
        }
    }
}

CoveringWindow::~CoveringWindow()
{
    Close();
}

void CoveringWindow::Close()
{
    if (connection_)
        XCloseDisplay(static_cast<Display *>(connection_));
    connection_ = nullptr;
}

}  // namespace harness
