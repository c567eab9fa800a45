// Loads a Korvel bundle (VST3 or LV2) through JUCE's plug-in hosting and finds its parameters by ID.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvel::host
{
// Whether the path names an LV2 bundle (a folder ending in ".lv2"); anything else is treated as VST3.
bool isLv2Bundle (const juce::File& bundle);

// Loads the plug-in in the bundle; on failure returns null and sets `error` to one line.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

// A parameter of the plug-in's own (not a host-added one such as JUCE's hidden MIDI controllers
// or LV2's bypass), with the ID the plug-in gave it.
struct Parameter
{
    juce::String id;
    juce::AudioProcessorParameter* parameter = nullptr;
};

// The plug-in's own parameters in host order. The IDs come from the plug-in's saved state, which
// names every parameter; hosted VST3 parameters only carry a hash of it.
std::vector<Parameter> ownParameters (juce::AudioPluginInstance& plugin);

// The XML a JUCE plug-in writes as its state (magic "VC2!"). A VST3 host wraps it, base64-encoded,
// in XML of its own ("VST3PluginState"): that wrapper is unpacked and, when asked for, handed
// back in `hostWrapper` (null when the host state is the plug-in's own).
std::unique_ptr<juce::XmlElement> pluginStateXml (juce::AudioPluginInstance& plugin,
                                                  std::unique_ptr<juce::XmlElement>* hostWrapper = nullptr);

// Runs one block of silence; an LV2 plug-in only sees restored state and parameter changes inside a block.
void settle (juce::AudioPluginInstance& plugin, int blockSize);
} // namespace korvel::host
