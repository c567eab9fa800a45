// The commands of korvel-render that open the plug-in's editor in a real window.
#pragma once

#include <juce_core/juce_core.h>

namespace korvel::editor
{
struct ShotOptions
{
    juce::File bundle, out;
    float scale = 1.0f;
    int page = 0;
    juce::String scheme = "console";
};

// Opens the editor in a window, selects the page by clicking its tab and writes an X screenshot
// of the window as PNG. Returns an error message, empty on success.
juce::String shot (const ShotOptions& options);

// Opens and closes the editor `cycles` times while another thread processes audio and automates
// a parameter; in every cycle it clicks tabs, drags a knob, saves a preset typed into the name
// field and switches scheme and size, all through X input. Fails on any step that does not take
// effect, a leaked window, or a message-thread stall longer than 100 ms.
juce::String stress (const juce::File& bundle, int cycles);

// Shows the editor's first page in a window for `seconds` and prints the CPU time the message
// thread used, as a share of one core. With `playing`, another thread plays notes (or audio into
// the effect) through a host that reports a running transport at 120 BPM; else all is quiet.
juce::String watch (const juce::File& bundle, float scale, double seconds, bool playing);
} // namespace korvel::editor
