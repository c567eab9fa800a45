/*
 * Builds the mascot stage and forwards the meter level and the reaction flag to it. Both setters
 * cast the plain component back to MascotStage, so they must only be given a component made by
 * create().
 */
#include "editor/MascotSlot.h"

#include "mascot/MascotStage.h"

namespace MascotSlot
{
std::unique_ptr<juce::Component> create (PlexaProcessorBase& processor)
{
    return std::make_unique<MascotStage> (processor);
}

void setMeter (juce::Component& stage, float meter)
{
    static_cast<MascotStage&> (stage).meter = meter;
}

void setReactsToParameters (juce::Component& stage, bool reacts)
{
    static_cast<MascotStage&> (stage).reactsToParameters = reacts;
}
} // namespace MascotSlot
