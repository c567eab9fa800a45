// Shared by the editor tests: the temporary configuration folder and image helpers.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace editortest
{
// The folder XDG_CONFIG_HOME points at for the whole run.
const juce::File& configHome();

// An ARGB image of the given size filled with background, then painted.
juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                    juce::Colour background = juce::Colours::transparentBlack);

bool sameImages (const juce::Image& a, const juce::Image& b);
} // namespace editortest
