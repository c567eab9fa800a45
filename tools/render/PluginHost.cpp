#include "PluginHost.h"

#include <cstdlib>

namespace korvel::host
{
namespace
{
juce::AudioPluginFormatManager& formats()
{
    // The LV2 format scans the installed bundles when it is created: keep one for the process.
    static juce::AudioPluginFormatManager manager;
    if (manager.getNumFormats() == 0)
    {
        manager.addFormat (new juce::VST3PluginFormat());

        // JUCE's LV2 host loads every bundle in ~/.lv2 when it starts, and of two bundles that
        // declare the same plug-in it keeps the first: an installed copy would shadow the bundle
        // this tool was given. It starts with HOME pointing at an empty folder, so it knows only the
        // system folders; load() then adds the given bundle's own folder.
        const char* home = std::getenv ("HOME");
        const juce::String savedHome = home != nullptr ? juce::String::fromUTF8 (home) : juce::String();
        const juce::TemporaryFile emptyHome;
        emptyHome.getFile().createDirectory();
        setenv ("HOME", emptyHome.getFile().getFullPathName().toRawUTF8(), 1);
        manager.addFormat (new juce::LV2PluginFormat());
        if (home != nullptr)
            setenv ("HOME", savedHome.toRawUTF8(), 1);
        else
            unsetenv ("HOME");
        emptyHome.getFile().deleteRecursively();
    }
    return manager;
}

juce::AudioPluginFormat* findFormat (const juce::String& name)
{
    for (auto* format : formats().getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

// The URI of the first plug-in a bundle's manifest declares, or empty.
juce::String lv2UriOf (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    for (int start = manifest.indexOfChar ('<'); start >= 0; start = manifest.indexOfChar (start + 1, '<'))
    {
        const auto end = manifest.indexOfChar (start, '>');
        if (end < 0)
            break;
        const auto rest = manifest.substring (end + 1).trimStart();
        if (rest.startsWith ("a ") && rest.substring (2).trimStart().startsWith ("lv2:Plugin"))
            return manifest.substring (start + 1, end);
    }
    return {};
}

// The parameter ID JUCE's VST3 wrapper derives from a parameter's string ID.
juce::String vst3IdFor (const juce::String& id)
{
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}
} // namespace

std::unique_ptr<juce::XmlElement> pluginStateXml (juce::AudioPluginInstance& plugin, std::unique_ptr<juce::XmlElement>* hostWrapper)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (hostWrapper != nullptr)
        hostWrapper->reset();
    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        return xml;

    juce::MemoryBlock component;
    auto* child = xml->getChildByName ("IComponent");
    const bool decoded = child != nullptr && component.fromBase64Encoding (child->getAllSubText());
    if (hostWrapper != nullptr)
        *hostWrapper = std::move (xml);
    return decoded ? juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize()) : nullptr;
}

bool isLv2Bundle (const juce::File& bundle)
{
    return bundle.getFileExtension().equalsIgnoreCase (".lv2");
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in bundle at " + bundle.getFullPathName();
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    if (isLv2Bundle (bundle))
    {
        const auto uri = lv2UriOf (bundle);
        auto* format = findFormat ("LV2");
        if (uri.isEmpty() || format == nullptr)
        {
            error = bundle.getFullPathName() + " is not an LV2 plug-in bundle";
            return nullptr;
        }
        // Makes the bundle's folder known to the LV2 world, wherever it is installed.
        format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        format->findAllTypesForFile (found, uri);
    }
    else if (auto* format = findFormat ("VST3"))
    {
        if (bundle.isDirectory() || bundle.hasFileExtension (".vst3"))
            format->findAllTypesForFile (found, bundle.getFullPathName());
    }

    if (found.isEmpty())
    {
        error = bundle.getFullPathName() + " does not contain a plug-in this host can load";
        return nullptr;
    }

    auto instance = formats().createPluginInstance (*found.getFirst(), sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in in " + bundle.getFullPathName() + " failed to start";
    return instance;
}

std::vector<Parameter> ownParameters (juce::AudioPluginInstance& plugin)
{
    std::vector<Parameter> result;
    const auto& all = plugin.getParameters();

    if (plugin.getPluginDescription().pluginFormatName == "LV2")
    {
        // The plug-in's LV2 parameters are "des:<plug-in URI>:<id>"; the host adds others (bypass) of
        // its own. The host lists them in its own order, not the plug-in's.
        const auto prefix = "des:" + plugin.getPluginDescription().fileOrIdentifier + ":";
        for (auto* p : all)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (hosted->getParameterID().startsWith (prefix))
                    result.push_back ({ hosted->getParameterID().substring (prefix.length()), p });

        // Other makers' LV2 plug-ins publish control ports instead, named by their port symbols.
        if (result.empty())
            for (auto* p : all)
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                    if (hosted->getParameterID().isNotEmpty())
                        result.push_back ({ hosted->getParameterID(), p });
        return result;
    }

    std::map<juce::String, juce::String> idsByHostId;
    if (auto xml = pluginStateXml (plugin))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            idsByHostId[vst3IdFor (param->getStringAttribute ("id"))] = param->getStringAttribute ("id");

    for (auto* p : all)
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (auto it = idsByHostId.find (hosted->getParameterID()); it != idsByHostId.end())
                result.push_back ({ it->second, p });
    return result;
}

void settle (juce::AudioPluginInstance& plugin, int blockSize)
{
    juce::AudioBuffer<float> buffer (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
}
} // namespace korvel::host
