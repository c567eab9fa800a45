// The one function each module hands to the plug-in wrapper.
#if KORVEL_INSTRUMENT
 #include "plugin/PlexaInstrumentProcessor.h"
#else
 #include "plugin/PlexaFxProcessor.h"
#endif

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
#if KORVEL_INSTRUMENT
    return new PlexaInstrumentProcessor();
#else
    return new PlexaFxProcessor();
#endif
}
