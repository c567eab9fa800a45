#include "editor/MascotSlot.h"

#include "editor/PlexaTheme.h"

namespace
{
// Holds the stage's place on its page: the stage panel in the palette's stage colour.
class StagePlaceholder : public juce::Component
{
public:
    StagePlaceholder() { setInterceptsMouseClicks (false, false); }

    void paint (juce::Graphics& g) override
    {
        PlexaTheme::drawPanel (g, getLocalBounds().toFloat(), 10, PlexaTheme::palette().stage);
    }

    float meter = 0.0f;
    bool reactsToParameters = true;
};
} // namespace

namespace MascotSlot
{
std::unique_ptr<juce::Component> create (PlexaProcessorBase&)
{
    return std::make_unique<StagePlaceholder>();
}

void setMeter (juce::Component& stage, float meter)
{
    static_cast<StagePlaceholder&> (stage).meter = meter;
}

void setReactsToParameters (juce::Component& stage, bool reacts)
{
    static_cast<StagePlaceholder&> (stage).reactsToParameters = reacts;
}
} // namespace MascotSlot
