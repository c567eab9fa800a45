// The editor tests run on a JUCE message thread with the UI settings in a temporary folder.
#include "tests/editor/EditorTestSupport.h"

#include "plugin/PlexaProcessorBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace juce
{
// JUCE's message loop step, which the message manager's own run loop is built on.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace editortest
{
// The function-local static gives every caller the same path for the whole run; main creates it as
// a directory before JUCE starts and deletes it after the tests.
const juce::File& configHome()
{
    static const juce::File folder = juce::File::createTempFile ("korvel-editor-config");
    return folder;
}

juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& paint, juce::Colour background)
{
    // The last argument clears the image, so pixels that neither the background nor paint touch
    // stay fully transparent.
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        // The Graphics lives in its own block so that it is destroyed, with all its drawing in the
        // image, before the image is returned.
        juce::Graphics g (image);
        g.fillAll (background);
        paint (g);
    }
    return image;
}

// Exact comparison: a size mismatch, or a single pixel whose colour differs in any channel, makes
// the images unequal.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

std::unique_ptr<PlexaProcessorBase> makeProcessor()
{
    // If the created processor is not a PlexaProcessorBase, the dynamic_cast gives null and the
    // returned pointer is empty.
    return std::unique_ptr<PlexaProcessorBase> (dynamic_cast<PlexaProcessorBase*> (createPluginFilter()));
}

// done() is checked before each step, so a condition that already holds returns true at once.
// Otherwise the elapsed time is checked, one pending message is dispatched without waiting, and
// the loop sleeps 1 ms so it does not spin; with the default 20 s, a condition that never holds
// returns false after a little over 20 s.
bool pumpUntil (const std::function<bool()>& done, double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    while (! done())
    {
        if (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() > seconds)
            return false;
        juce::dispatchNextMessageOnSystemQueue (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

juce::File emptyUserPresetFolder (const PlexaProcessorBase& processor)
{
    const auto folder = processor.getPresetLibrary().getUserPresetFolder();
    // Deleting the folder and everything in it leaves a path that does not exist until a save
    // writes there.
    folder.deleteRecursively();
    return folder;
}

namespace
{
// A peer with no native window that only keeps a rectangle; drawing, focus and window-state
// requests do nothing.
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int flags) : juce::ComponentPeer (c, flags) { bounds = c.getBounds(); }

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    // Bounds at (50, 20) map local (3, 4) to global (53, 24), and globalToLocal undoes it.
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    // The point is in local coordinates, so it is tested against the bounds moved to (0, 0).
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "headless" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};
} // namespace

HeadlessWindow::HeadlessWindow()
{
    // The size is set before addToDesktop, so the peer that addToDesktop creates through
    // createNewPeer copies 100 × 100 bounds.
    setSize (100, 100);
    addToDesktop (0);
    setVisible (true);
}

HeadlessWindow::~HeadlessWindow()
{
    // Removing from the desktop deletes the peer while the component it refers to is still alive.
    removeFromDesktop();
}

juce::ComponentPeer* HeadlessWindow::createNewPeer (int styleFlags, void*)
{
    return new HeadlessPeer (*this, styleFlags);
}

juce::MouseEvent mouseEventOn (juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    // Both the position and the mouse-down position are the centre, the left button is down,
    // orientation, rotation and tilt are zero, and there is one click with no drag.
    return { juce::Desktop::getInstance().getMainMouseSource(), centre, juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, &c, &c, now, centre, now, 1, false };
}
} // namespace editortest

int main (int argc, char** argv)
{
    // The environment is set before JUCE initialises, so settings and presets read or written
    // during the tests land in the temporary folder.
    const auto& home = editortest::configHome();
    home.createDirectory();
    setenv ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);
    // The update check never leaves the machine: its manifest is a local file (absent unless a test writes it).
    setenv ("BRANNIC_VERSION_URL", home.getChildFile ("manifest.json").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        // The initialiser's scope shuts JUCE down before the folder is deleted and main returns
        // the test result.
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
