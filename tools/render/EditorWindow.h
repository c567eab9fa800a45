// A plug-in's editor in a real top-level X window, as a DAW shows it: the X display (a private
// virtual one when there is none), the window, screenshots of it and mouse and keyboard input
// sent through the X server's test extension.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvel::window
{
// Makes sure an X display is there: the one DISPLAY names, else a private Xvfb started now on a
// display number it picks itself, stopped when the process exits or dies. Also creates the window-manager atoms JUCE's windows need, so
// that a bare X server without a window manager is enough.
class Display
{
public:
    Display();
    ~Display();

    // Empty when the display is usable, else why not.
    juce::String error;

private:
    JUCE_DECLARE_NON_COPYABLE (Display)
};

// A top-level window at the screen's top-left corner holding the plug-in's editor, sized to it.
class HostWindow : public juce::Component
{
public:
    explicit HostWindow (juce::AudioProcessorEditor* editor);
    ~HostWindow() override;

    void childBoundsChanged (juce::Component*) override;

    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Runs the message loop for the given time. It checks for new messages every millisecond, so
// that the tool's own waits end at once.
void pump (int milliseconds);

// Runs the message loop for the given time the way a host's event loop does: sleeping until the
// next event instead of checking every millisecond (for measuring what the editor itself costs).
void runLikeAHost (int milliseconds);

// An X screenshot of the screen area (the window's content as the X server shows it).
juce::Image capture (juce::Rectangle<int> screenArea);

// Pointer and keyboard input through the X server.
void moveTo (juce::Point<int> screenPosition);
void press (bool down);
void click (juce::Point<int> screenPosition);
void drag (juce::Point<int> from, juce::Point<int> to, int steps);
void typeText (const juce::String& text);
void pressReturn();

// Milliseconds this tool has spent so far waiting for the X server on its own requests
// (screenshots, input, window lists), apart from JUCE's.
double timeWaitingForTheServer();

// The screen rectangles of the top-level windows now mapped.
juce::Array<juce::Rectangle<int>> topLevelWindows();
} // namespace korvel::window
