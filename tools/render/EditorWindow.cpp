#include "EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

// JUCE's own step of the message loop on Linux: dispatches what is pending, or sleeps until an
// event arrives when called with false.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace korvel::window
{
namespace
{
// The atoms JUCE sets on its windows and only looks up (never creates): a window manager
// normally creates them, and without them JUCE's property changes fail with BadAtom.
const char* const windowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_PING",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_MOTIF_WM_HINTS",
    "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE",
    "_NET_WM_ACTION_FULLSCREEN",
};

// One connection for this tool's own requests (screenshots, input), apart from JUCE's.
::Display* x()
{
    static ::Display* display = XOpenDisplay (nullptr);
    return display;
}

// Wall time spent waiting for the X server on this tool's own requests.
double toolWaitMs = 0;

// Adds the lifetime of the object to toolWaitMs.
struct ToolWait
{
    ~ToolWait() { toolWaitMs += juce::Time::getMillisecondCounterHiRes() - start; }
    const double start = juce::Time::getMillisecondCounterHiRes();
};

void sync()
{
    ToolWait wait;
    XSync (x(), False);
}

// The private X server. It holds none of this process's files (a lock the caller holds stays
// its own), the kernel stops it when this process dies however it dies, and it is stopped when
// the process exits: after JUCE has closed its connections, so that none of them sees the server go.
pid_t privateServer = -1;

void stopPrivateServer()
{
    if (privateServer > 0)
    {
        kill (privateServer, SIGTERM);
        waitpid (privateServer, nullptr, 0);
        privateServer = -1;
    }
}

// Starts Xvfb on a display number it picks itself and returns that number, or -1.
int startPrivateServer()
{
    int pipeEnds[2];
    if (pipe (pipeEnds) != 0)
        return -1;
    const auto parent = getpid();
    const auto child = fork();
    if (child == 0)
    {
        // Sent when the thread that forked (this process's main thread) ends.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)  // the parent died before the line above took effect
            _exit (1);
        // Xvfb writes the display number it took to descriptor 3 and its chatter to nowhere;
        // every other file is closed.
        const int nowhere = open ("/dev/null", O_RDWR);
        if (nowhere < 0 || dup2 (pipeEnds[1], 3) < 0 || dup2 (nowhere, 0) < 0 || dup2 (nowhere, 1) < 0 || dup2 (nowhere, 2) < 0)
            _exit (127);
        closefrom (4);
        execlp ("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-noreset", "-nolisten", "tcp",
                (char*) nullptr);
        _exit (127);
    }
    close (pipeEnds[1]);
    if (child < 0)
    {
        close (pipeEnds[0]);
        return -1;
    }
    privateServer = child;
    std::atexit (stopPrivateServer);

    // The number arrives as text ending in a newline once the server listens; end of file means it failed.
    std::string number;
    char c = 0;
    for (;;)
    {
        const auto got = read (pipeEnds[0], &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1 || c == '\n')
            break;
        number += c;
    }
    close (pipeEnds[0]);
    if (number.empty() || number.find_first_not_of ("0123456789") != std::string::npos)
    {
        stopPrivateServer();
        return -1;
    }
    return std::stoi (number);
}
} // namespace

Display::Display()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        const int number = startPrivateServer();
        if (number < 0)
        {
            error = "cannot start Xvfb";
            return;
        }
        setenv ("DISPLAY", (":" + juce::String (number)).toRawUTF8(), 1);
    }

    for (int attempt = 0; attempt < 50 && x() == nullptr; ++attempt)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    if (x() == nullptr)
    {
        error = "cannot open the X display";
        return;
    }
    for (const auto* name : windowManagerAtoms)
        XInternAtom (x(), name, False);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (! XTestQueryExtension (x(), &eventBase, &errorBase, &major, &minor))
        error = "the X server has no XTEST extension";
    sync();
}

Display::~Display() = default;

HostWindow::HostWindow (juce::AudioProcessorEditor* e) : editor (e)
{
    setOpaque (true);
    addAndMakeVisible (*editor);
    setSize (editor->getWidth(), editor->getHeight());
    addToDesktop (0);
    setTopLeftPosition (0, 0);
    setVisible (true);
}

HostWindow::~HostWindow()
{
    // As a host does: the plug-in lets go of its view before the window it sits in goes away.
    editor.reset();
    removeFromDesktop();
}

void HostWindow::childBoundsChanged (juce::Component*)
{
    setSize (editor->getWidth(), editor->getHeight());
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void runLikeAHost (int milliseconds)
{
    // A timer's message wakes the loop when the time is up.
    struct Alarm : juce::Timer
    {
        void timerCallback() override { stopTimer(); }
    } alarm;
    alarm.startTimer (std::max (1, milliseconds));
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

juce::Image capture (juce::Rectangle<int> area)
{
    ToolWait wait;
    sync();
    const auto root = DefaultRootWindow (x());
    auto* shot = XGetImage (x(), root, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(),
                            AllPlanes, ZPixmap);
    if (shot == nullptr)
        return {};
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int px = 0; px < area.getWidth(); ++px)
            {
                const auto p = XGetPixel (shot, px, y);
                pixels.setPixelColour (px, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                             (juce::uint8) (p & 0xff)));
            }
    }
    XDestroyImage (shot);
    return image;
}

void moveTo (juce::Point<int> p)
{
    XTestFakeMotionEvent (x(), -1, p.x, p.y, CurrentTime);
    sync();
}

void press (bool down)
{
    XTestFakeButtonEvent (x(), 1, down ? True : False, CurrentTime);
    sync();
}

void click (juce::Point<int> p)
{
    moveTo (p);
    pump (30);
    press (true);
    pump (30);
    press (false);
    pump (60);
}

void drag (juce::Point<int> from, juce::Point<int> to, int steps)
{
    moveTo (from);
    pump (30);
    press (true);
    pump (30);
    for (int i = 1; i <= steps; ++i)
    {
        moveTo (from + (to - from) * i / steps);
        pump (15);
    }
    press (false);
    pump (60);
}

namespace
{
void key (KeySym symbol, bool shift)
{
    const auto code = XKeysymToKeycode (x(), symbol);
    const auto shiftCode = XKeysymToKeycode (x(), XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent (x(), shiftCode, True, CurrentTime);
    XTestFakeKeyEvent (x(), code, True, CurrentTime);
    XTestFakeKeyEvent (x(), code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent (x(), shiftCode, False, CurrentTime);
    sync();
    pump (20);
}
} // namespace

void typeText (const juce::String& text)
{
    for (auto c : text)
    {
        if (c == ' ')
            key (XK_space, false);
        else if (juce::CharacterFunctions::isUpperCase (c))
            key ((KeySym) juce::CharacterFunctions::toLowerCase (c), true);
        else
            key ((KeySym) c, false);
    }
}

void pressReturn()
{
    key (XK_Return, false);
}

double timeWaitingForTheServer()
{
    return toolWaitMs;
}

juce::Array<juce::Rectangle<int>> topLevelWindows()
{
    ToolWait wait;
    juce::Array<juce::Rectangle<int>> windows;
    sync();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree (x(), DefaultRootWindow (x()), &root, &parent, &children, &count) == 0)
        return windows;
    for (unsigned i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (x(), children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            windows.add ({ attributes.x, attributes.y, attributes.width, attributes.height });
    }
    if (children != nullptr)
        XFree (children);
    return windows;
}
} // namespace korvel::window
