// Feeds arbitrary bytes to the effect's setStateInformation, as a host restoring a damaged or
// hostile project would, then checks that every parameter is still in range.
#include "plugin/PlexaFxProcessor.h"

#include <cmath>
#include <cstdlib>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
PlexaFxProcessor& processor()
{
    // Made once and never destroyed: libFuzzer ends the process from inside a run.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* instance = createPluginFilter();
    juce::ignoreUnused (juce);
    return *dynamic_cast<PlexaFxProcessor*> (instance);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) std::min<size_t> (size, 1 << 20));

    // The same bytes as the text of a well-formed wrapper, so the XML reader sees them too.
    juce::MemoryBlock wrapped;
    const auto length = (juce::uint32) std::min<size_t> (size, 1 << 16);
    wrapped.append ("VC2!", 4);
    const juce::uint32 stored = juce::ByteOrder::swapIfBigEndian (length + 1);
    wrapped.append (&stored, 4);
    wrapped.append (data, length);
    wrapped.append ("", 1);
    p.setStateInformation (wrapped.getData(), (int) wrapped.getSize());

    for (auto* param : p.getParameters())
    {
        const float v = param->getValue();
        if (! (v >= 0.0f && v <= 1.0f))
            std::abort();
    }
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    return 0;
}
