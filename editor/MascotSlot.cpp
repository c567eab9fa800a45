#include "editor/MascotSlot.h"

#include "mascot/MascotStage.h"

namespace MascotSlot
{
std::unique_ptr<juce::Component> create (PlexaProcessorBase& processor)
{
    auto stage = std::make_unique<MascotStage> (processor);
    // KORVEL_MASCOT_STILL=1 holds the stage on its first frame, so that a measurement of the
    // editor's own painting can leave the animation out.
    if (juce::SystemStats::getEnvironmentVariable ("KORVEL_MASCOT_STILL", {}) == "1")
        stage->stopTimer();
    return stage;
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
