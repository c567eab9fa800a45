// PlexaEditor: the plug-in window of both modules. A header (logo, tagline, page tabs) and one
// page at a time, laid out in a fixed 920 x 640 content that is zoomed as a whole by the user's
// window-size setting; a 30 Hz timer that turns the processor's output peak into the meter the
// pages show; and keyboard-focus handling that lets typing reach text fields inside hosts that
// keep the keyboard focus for themselves.
#pragma once

#include "editor/PlexaLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

class PlexaProcessorBase;
class PlayPage;
class CrushPanel;
class FxPage;
class SettingsPage;

// Marks c so that clicks on it do not take the keyboard focus, and makes every component inside
// it that is not a text editor (nor inside one) neither want nor take the focus on a click.
void keepKeyboardFocusOnTextEditors (juce::Component& c);
// Calls f for every text editor inside c, at any depth.
void forEachTextEditor (juce::Component& c, const std::function<void (juce::TextEditor&)>& f);

// Listens for keys at the window's top level and, while no component has the keyboard focus,
// hands them to the text field the user clicked last.
class UnfocusedKeyForwarder : public juce::KeyListener, public juce::MouseListener
{
public:
    ~UnfocusedKeyForwarder() override;

    // Moves the key listener to c; null detaches it.
    void attachTo (juce::Component* c);

    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void mouseDown (const juce::MouseEvent& e) override;

    juce::WeakReference<juce::Component> attachedTo, lastTextEditor;
};

class PlexaEditor : public juce::AudioProcessorEditor, private juce::ChangeListener, private juce::Timer
{
public:
    static constexpr int logicalWidth = 920;
    static constexpr int logicalHeight = 640;

    explicit PlexaEditor (PlexaProcessorBase& processor);
    ~PlexaEditor() override;

    // Shows the page at index (clamped to the pages there are) and hides the others.
    void selectPage (int index);
    int getCurrentPage() const { return currentPage; }

    // Applies the UI settings now in effect: palette, zoom and the window size the host sees.
    void applyUiSettings();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

    // One meter tick: takes the output peak and feeds the meter and the voice count to the pages.
    void timerCallback() override;

    // The meter level (0 ... 1) a peak gives: -48 dBFS ... 0 dBFS.
    static float meterLevelFor (float peak);

    // The zoomed 920 x 640 content: header, tabs and pages.
    class Content : public juce::Component
    {
    public:
        explicit Content (PlexaEditor& owner);
        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        PlexaEditor& editor;
    };

    PlexaProcessorBase& processor;
    PlexaLookAndFeel lookAndFeel;
    UnfocusedKeyForwarder keyForwarder;
    Content content;
    std::unique_ptr<PlayPage> playPage;
    std::unique_ptr<CrushPanel> crushPage;
    std::unique_ptr<FxPage> fxPage;
    std::unique_ptr<SettingsPage> settingsPage;
    std::vector<std::unique_ptr<juce::TextButton>> tabs;
    std::vector<juce::Component*> pages;
    int currentPage = 0;
    int tickCount = 0;
    float meter = 0.0f;
    float meterPhase = 0.0f;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlexaEditor)
};
