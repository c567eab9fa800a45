// The one place where the pages get their mascot stage (MascotStage). Pages hold the stage as a plain
// component made by create() and reach it only through the calls below, so that the stage's
// class is named in MascotSlot.cpp alone.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class PlexaProcessorBase;

namespace MascotSlot
{
// A new stage for a page of this processor's editor. The stage reads the preset, the host's
// tempo and position and the crush and reverb parameters from the processor itself.
std::unique_ptr<juce::Component> create (PlexaProcessorBase& processor);

// The smoothed output level (0 ... 1) the editor hands the stage on every meter tick.
void setMeter (juce::Component& stage, float meter);

// Whether the stage shows the crush pixelation and the reverb trails; the settings page turns it off.
void setReactsToParameters (juce::Component& stage, bool reacts);
} // namespace MascotSlot
