// PresetFormat: the JSON preset file format. Reads a preset file into a Preset, and builds and
// writes the file of a preset the user saves.
#pragma once

#include "dsp/SampleBank.h"
#include "presets/Preset.h"

#include <juce_core/juce_core.h>

#include <map>

namespace PresetFormat
{
// Reads one preset. out is reset to a default Preset first; on failure error holds the reason
// (prefixed with the preset's id once the id is known) and out must not be used. The effect
// ignores "program" and only the effect reads "input". bank is null when the bank did not load:
// an instrument preset with a program then fails on its first tone.
bool parse (const juce::var& json, bool instrument, const plexa::SampleBank* bank, Preset& out, juce::String& error);

// The reverb's own mode names, in mode order: the words a preset names a mode with and the
// choices of the reverbMode parameter.
const juce::StringArray& reverbModeNames();

// The parameter IDs a preset sets when it is chosen and that a saved preset stores.
const juce::StringArray& presetControlledParameters (bool instrument);

// Builds the user preset saved under typedName from the preset in use and the current values
// of the preset-controlled parameters (an ID missing from parameterValues is saved as 0).
// Fails with "Give the preset a name." when the trimmed name is empty.
bool makeUserPreset (const juce::String& typedName, const Preset& current,
                     const std::map<juce::String, float>& parameterValues, bool instrument,
                     Preset& out, juce::String& error);

// The JSON object a user preset is saved as: id, name, category, base, the crush curve, the
// reverb output words (only when they are not both 16384) and the parameters. No program.
juce::var toJson (const Preset& preset);

// Writes the preset's file into folder, creating the folder when needed; a file of the same
// name is replaced. The file name comes from PresetLibrary::fileNameFor, so it always lies
// directly inside folder. Fails with "Couldn't create <folder>" or "Couldn't write <file>".
bool writeUserPresetFile (const Preset& preset, const juce::File& folder, juce::String& error);
} // namespace PresetFormat
