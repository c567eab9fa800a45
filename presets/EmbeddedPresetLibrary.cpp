// The preset library of the module being built, from the files compiled into it. Kept apart
// from the library itself so that tools can read presets without a module's embedded data.
#include "presets/PresetLibrary.h"

#include <PlexaBinaryData.h>

namespace
{
std::vector<PresetLibrary::Resource> embeddedResources()
{
    std::vector<PresetLibrary::Resource> resources;
    for (int i = 0; i < PlexaBinaryData::namedResourceListSize; ++i)
    {
        const char* resourceName = PlexaBinaryData::namedResourceList[i];
        int size = 0;
        const char* data = PlexaBinaryData::getNamedResource (resourceName, size);
        const char* fileName = PlexaBinaryData::getNamedResourceOriginalFilename (resourceName);
        if (data != nullptr && fileName != nullptr)
            resources.push_back ({ juce::String::fromUTF8 (fileName), data, size });
    }
    return resources;
}
} // namespace

PresetLibrary::PresetLibrary (bool isInstrument) : PresetLibrary (isInstrument, embeddedResources())
{
}
