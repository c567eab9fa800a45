// Shared by the editor tests: the temporary configuration folder and image helpers.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class PlexaProcessorBase;
class PlexaEditor;

namespace editortest
{
// The folder XDG_CONFIG_HOME points at for the whole run.
const juce::File& configHome();

// An ARGB image of the given size filled with background, then painted.
juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                    juce::Colour background = juce::Colours::transparentBlack);

bool sameImages (const juce::Image& a, const juce::Image& b);

// The module's processor, created as the plug-in wrapper creates it.
std::unique_ptr<PlexaProcessorBase> makeProcessor();

// Runs the message loop until done() holds or the time is up; returns done().
bool pumpUntil (const std::function<bool()>& done, double seconds = 20.0);

// The user preset folder of the module, emptied.
juce::File emptyUserPresetFolder (const PlexaProcessorBase& processor);

// A top-level window for tests without a display: its peer draws nowhere and has no native
// window, but the component and its children count as showing, as in a host's window.
class HeadlessWindow : public juce::Component
{
public:
    HeadlessWindow();
    ~HeadlessWindow() override;
    juce::ComponentPeer* createNewPeer (int styleFlags, void* nativeWindow) override;
};

// A mouse event on c at its centre, as JUCE delivers it to mouse listeners.
juce::MouseEvent mouseEventOn (juce::Component& c);
} // namespace editortest
