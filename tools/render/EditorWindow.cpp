#include "EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <thread>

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

void sync()
{
    XSync (x(), False);
}

// The private X server, stopped when the process exits: after JUCE has closed its connections,
// so that none of them sees the server go away.
std::unique_ptr<juce::ChildProcess>& privateServer()
{
    static std::unique_ptr<juce::ChildProcess> server;
    return server;
}

void stopPrivateServer()
{
    if (auto& server = privateServer())
        server->kill();
}
} // namespace

Display::Display()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        // A private display on the first free number.
        for (int number = 91; number < 160 && privateServer() == nullptr; ++number)
        {
            if (juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists()
                || juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                continue;
            auto process = std::make_unique<juce::ChildProcess>();
            if (! process->start (juce::StringArray { "Xvfb", ":" + juce::String (number), "-screen", "0", "1600x1200x24",
                                                     "-noreset", "-nolisten", "tcp" },
                                  0))
            {
                error = "cannot start Xvfb";
                return;
            }
            for (int wait = 0; wait < 100 && process->isRunning(); ++wait)
            {
                if (juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists())
                    break;
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
            if (! process->isRunning())
                continue;
            setenv ("DISPLAY", (":" + juce::String (number)).toRawUTF8(), 1);
            privateServer() = std::move (process);
            std::atexit (stopPrivateServer);
        }
        if (privateServer() == nullptr)
        {
            error = "no free display number for Xvfb";
            return;
        }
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

juce::Image capture (juce::Rectangle<int> area)
{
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

juce::Array<juce::Rectangle<int>> topLevelWindows()
{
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
