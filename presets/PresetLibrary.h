// PresetLibrary: the module's sample bank and factory presets, read once from the embedded
// resources, and the user presets, read from the user preset folder whenever asked for.
#pragma once

#include "dsp/SampleBank.h"
#include "presets/Preset.h"

#include <juce_core/juce_core.h>

#include <vector>

class PresetLibrary
{
public:
    // One embedded file: its recorded file name and its bytes, which must outlive the library
    // (the bank's samples point into them).
    struct Resource
    {
        juce::String fileName;
        const void* data = nullptr;
        int size = 0;
    };

    // Reads the module's embedded resources (PlexaBinaryData).
    explicit PresetLibrary (bool instrument);
    // Reads the given resources, in the order given, as if they were the embedded ones.
    PresetLibrary (bool instrument, const std::vector<Resource>& resources);

    // The instrument's categories in browser order.
    static const juce::StringArray& instrumentCategories();

    // <config>/Korvel/Presets/Instrument or .../FX, where <config> is $XDG_CONFIG_HOME when it
    // is an absolute path, else ~/.config.
    juce::File getUserPresetFolder() const;

    // The user presets on disk now, sorted by name. Unreadable files are skipped silently; in
    // the instrument so is a preset whose base is not a factory preset.
    std::vector<Preset> loadUserPresets() const;

    // The file name a preset called name is saved under: only letters, digits, space and
    // "-_()" are kept, trimmed, "Preset" when nothing is left, then ".json". It never
    // contains a path separator or "..".
    static juce::String fileNameFor (const juce::String& name);

    // The factory presets in display order.
    const std::vector<Preset>& getPresets() const { return presets; }
    // The sample bank, or null when it is missing or damaged.
    const plexa::SampleBank* getBank() const { return loaded ? &bank : nullptr; }
    // What went wrong while reading the resources.
    const juce::StringArray& getErrors() const { return errors; }

private:
    const bool instrument;
    plexa::SampleBank bank;
    bool loaded = false;
    std::vector<Preset> presets;
    juce::StringArray errors;

    JUCE_DECLARE_NON_COPYABLE (PresetLibrary)
};
