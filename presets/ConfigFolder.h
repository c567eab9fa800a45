// The user's Korvel configuration folder, shared by both plug-ins: UI settings, the update
// check's cache and the user preset folders live in it.
#pragma once

#include <juce_core/juce_core.h>

// <config>/Korvel, where <config> is $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config (a relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say).
// The folder is not created.
inline juce::File korvelConfigFolder()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto config = juce::File::isAbsolutePath (configHome) ? juce::File (configHome) : juce::File ("~/.config");
    return config.getChildFile ("Korvel");
}
