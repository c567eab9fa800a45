/*
 * Holds what both processors share and turns it into per-block chain settings. The constructor
 * caches one raw parameter pointer per Param, then chooses the first factory preset. Choosing a
 * preset sets the parameters it controls and publishes an immutable PresetRuntime through the
 * handover. The audio thread claims that runtime each block and passes it to computeChainSettings.
 * The preset id lives as a property of the parameter tree, so restoring a state brings back the
 * sound but keeps the saved parameter values.
 */
#include "plugin/PlexaProcessorBase.h"

#include "dsp/SpuReverb.h"
#include "editor/PlexaEditor.h"
#include "plugin/PlexaParams.h"
#include "plugin/StateXml.h"
#include "presets/PresetFormat.h"

#include <cmath>

namespace
{
using plexa::roundHalfEven;

// The curve in use while no preset is.
constexpr plexa::MacroCurve defaultCurve {};

// The property of the saved state that names the preset whose sound plays.
constexpr const char* presetProperty = "preset";
} // namespace

PlexaProcessorBase::PlexaProcessorBase (bool isInstrumentModule, const juce::AudioProcessor::BusesProperties& buses)
    : juce::AudioProcessor (buses),
      parameters (*this, nullptr, "Brannic", PlexaParams::createLayout (isInstrumentModule)),
      instrument (isInstrumentModule)
{
    // Indexed by Param so value() is an array lookup on the audio thread; an id missing from this
    // module's layout leaves a null pointer, which value() reads as 0 and hasParameter reports as
    // false.
    for (int i = 0; i < numParams; ++i)
    {
        const auto id = ParameterTable::idOf ((Param) i);
        parameterValues[(size_t) i] = parameters.getRawParameterValue (juce::String (id.data(), id.size()));
    }

    // With no factory presets nothing is published, so claimRuntime returns null and
    // computeChainSettings uses the default curve, no mod wheel and unity reverb output.
    const auto& presets = getPresetLibrary().getPresets();
    if (! presets.empty())
        choosePreset (presets.front());

    // publish already frees what it can; the timer also frees runtimes the audio thread let go of
    // after the last publish.
    startTimer (500);
}

PlexaProcessorBase::~PlexaProcessorBase()
{
    stopTimer();
}

const juce::String PlexaProcessorBase::getName() const
{
    return JucePlugin_Name;
}

juce::AudioProcessorEditor* PlexaProcessorBase::createEditor()
{
    return new PlexaEditor (*this);
}

const juce::String PlexaProcessorBase::getProgramName (int)
{
    return currentPreset.name.isNotEmpty() ? currentPreset.name : juce::String (fallbackProgramName);
}

float PlexaProcessorBase::value (Param param) const
{
    const auto* raw = parameterValues[(size_t) param];
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : 0.0f;
}

void PlexaProcessorBase::choosePreset (const Preset& preset)
{
    // Ids this module's layout lacks are skipped. A value the preset does not store resets to the
    // default instead of keeping the current one, and a stored plain value is normalised because
    // setValueNotifyingHost takes 0 to 1.
    for (const auto& id : PresetFormat::presetControlledParameters (instrument))
    {
        auto* param = parameters.getParameter (id);
        if (param == nullptr)
            continue;
        const auto it = preset.parameters.find (id);
        param->setValueNotifyingHost (it != preset.parameters.end() ? param->convertTo0to1 (it->second)
                                                                    : param->getDefaultValue());
    }
    applyPresetSound (preset);
}

void PlexaProcessorBase::applyPresetSound (const Preset& preset)
{
    currentPreset = preset;

    auto runtime = std::make_unique<PresetRuntime>();
    runtime->program = preset.program;
    runtime->curve = preset.curve;
    runtime->reverbOutputVolume = preset.reverbOutputVolume;
    // A user preset plays its base factory preset's program; if no factory preset has that id, the
    // program stored with the user preset stays.
    if (preset.isUser)
        for (const auto& factory : getPresetLibrary().getPresets())
            if (factory.id == preset.base)
            {
                runtime->program = factory.program;
                break;
            }

    handover.publish (std::move (runtime));

    // Kept in the tree so getStateInformation saves it and setStateInformation can find the preset
    // again.
    parameters.state.setProperty (presetProperty, preset.id, nullptr);
    // Makes the host re-read getProgramName.
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    sendChangeMessage();
}

juce::String PlexaProcessorBase::saveUserPreset (const juce::String& name)
{
    std::map<juce::String, float> values;
    for (const auto& id : PresetFormat::presetControlledParameters (instrument))
    {
        // Raw values are plain, in each parameter's own range, the same form choosePreset
        // normalises with convertTo0to1.
        const auto* raw = parameters.getRawParameterValue (id);
        values[id] = raw != nullptr ? raw->load() : 0.0f;
    }

    Preset preset;
    juce::String error;
    // The file is written only if building the preset succeeded; either failure returns its reason
    // and leaves the current preset unchanged.
    if (! PresetFormat::makeUserPreset (name, currentPreset, values, instrument, preset, error)
        || ! PresetFormat::writeUserPresetFile (preset, getPresetLibrary().getUserPresetFolder(), error))
        return error;

    // Only the sound is applied: the parameters already hold the saved values.
    applyPresetSound (preset);
    return {};
}

void PlexaProcessorBase::timerCallback()
{
    handover.retire();
}

const PresetRuntime* PlexaProcessorBase::claimRuntime()
{
    return handover.claim();
}

plexa::ChainSettings PlexaProcessorBase::computeChainSettings (const PresetRuntime* runtime, float modWheel) const
{
    const auto& curve = runtime != nullptr ? runtime->curve : defaultCurve;
    // The wheel reaches the crush only when the program routes it there.
    const float wheel = runtime != nullptr && runtime->program.modWheel == plexa::ModWheelTarget::Crush ? modWheel : 0.0f;
    const float amount = plexa::wheelCrush (value (crushMacro) / 100.0f, wheel);

    float rate = value (crushRate);
    // Example with natural logs: for 16000 Hz, |ln(16000/11025)| is 0.372 and |ln(16000/22050)| is
    // 0.321, so 22050 is chosen.
    if (value (crushRateSnap) > 0.5f)
    {
        // The nearest of 11025, 22050 and 44100 Hz in octaves; exactly between two, the lower.
        float best = 11025.0f;
        for (float candidate : { 11025.0f, 22050.0f, (float) plexa::engineRate })
            if (std::abs (std::log (rate / candidate)) < std::abs (std::log (rate / best)))
                best = candidate;
        rate = best;
    }

    // Rounded half to even, so 2.5 gives 2; any result outside 1 to 3 turns ADPCM off.
    const int depth = roundHalfEven (value (crushAdpcm));
    const auto adpcm = depth >= 1 && depth <= 3 ? (plexa::AdpcmDepth) depth : plexa::AdpcmDepth::Off;
    const plexa::CrushAmount manual { value (crushBits), rate, adpcm };
    // The macro's curve yields one crush setting and the manual controls another; combineCrush
    // merges them into what the crusher gets.
    const auto combined = plexa::combineCrush (plexa::applyMacro (curve, amount), manual);

    plexa::ChainSettings settings;
    settings.crusher.driveDb = value (crushDrive);
    settings.crusher.bits = combined.bits;
    settings.crusher.rate = combined.rate;
    settings.crusher.adpcm = combined.adpcm;
    settings.crusher.tone = value (crushTone) / 100.0f;
    settings.crusher.antiAlias = value (crushAntiAlias) > 0.5f;
    settings.crushMix = value (crushMix) / 100.0f;
    settings.crushAfterReverb = value (crushPlacement) > 0.5f;
    settings.reverbMode = roundHalfEven (value (reverbMode));
    settings.reverbMix = value (reverbMix) / 100.0f;
    // 16384 is unity, so a stored 8192 gives 0.5.
    settings.reverbOutputLeft = runtime != nullptr ? runtime->reverbOutputVolume[0] / 16384.0f : 1.0f;
    settings.reverbOutputRight = runtime != nullptr ? runtime->reverbOutputVolume[1] / 16384.0f : 1.0f;
    settings.xaMode = (plexa::XaMode) juce::jlimit (0, 4, roundHalfEven (value (xaStream)));
    return settings;
}

double PlexaProcessorBase::getTailLengthSeconds() const
{
    return plexa::SpuReverb::getMode (roundHalfEven (value (reverbMode)))->tailSeconds;
}

void PlexaProcessorBase::getStateInformation (juce::MemoryBlock& destination)
{
    const auto state = parameters.copyState();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
}

void PlexaProcessorBase::setStateInformation (const void* data, int sizeInBytes)
{
    // Host bytes: anything short, foreign or malformed is ignored and leaves the state as it was.
    const auto xml = StateXml::parseBinary (data, sizeInBytes);
    // The root tag must match the tree's type, ignoring case, or the whole state is dropped.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    // Clamped before replaceState, so the audio thread never reads an out-of-range saved value.
    clampSavedValues (state);
    parameters.replaceState (state);

    // The saved values win; only the preset's sound is restored.
    const auto id = parameters.state.getProperty (presetProperty).toString();
    // Factory presets are searched first, then user presets read from disk; an id matching neither
    // falls back to the first factory preset.
    const auto& factory = getPresetLibrary().getPresets();
    for (const auto& preset : factory)
        if (preset.id == id)
        {
            applyPresetSound (preset);
            return;
        }
    for (const auto& preset : getPresetLibrary().loadUserPresets())
        if (preset.id == id)
        {
            applyPresetSound (preset);
            return;
        }
    if (! factory.empty())
        applyPresetSound (factory.front());
}

void PlexaProcessorBase::clampSavedValues (juce::ValueTree& state) const
{
    // A saved value outside its parameter's range (or not a number at all) would reach the
    // audio thread as it is: bring it into range, and take the default for one that is NaN.
    for (auto child : state)
    {
        // Entries without the PARAM type and ids unknown to this module are left untouched.
        if (! child.hasType ("PARAM"))
            continue;
        auto* param = parameters.getParameter (child.getProperty ("id").toString());
        if (param == nullptr)
            continue;
        const auto range = param->getNormalisableRange();
        const double saved = child.getProperty ("value");
        // Example: with range 0 to 100, a saved 140 becomes 100, and NaN becomes the default
        // mapped from its normalised form; NaN never equals itself, so it is always rewritten.
        const double safe = std::isnan (saved) ? (double) range.convertFrom0to1 (param->getDefaultValue())
                                               : juce::jlimit ((double) range.start, (double) range.end, saved);
        if (safe != saved)
            child.setProperty ("value", safe, nullptr);
    }
}

void PlexaProcessorBase::silenceNonFinite (juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
    }
}

int PlexaProcessorBase::hostRateOf (double sampleRate)
{
    // 44099.6 gives 44100 and 0 gives 8000, which keeps later divisions by the host rate finite.
    return std::max (8000, (int) std::nearbyint (sampleRate));
}

int PlexaProcessorBase::engineBlockFor (int hostBlock, int hostRate)
{
    // With equal rates a 512-sample host block needs 576 engine samples.
    return (int) std::ceil ((double) hostBlock * plexa::engineRate / hostRate) + 64;
}

int PlexaProcessorBase::gainGlideSamples (double sampleRate)
{
    return (int) std::floor (0.02 * sampleRate);
}

void PlexaProcessorBase::captureEndOfBlock (const juce::AudioBuffer<float>& output)
{
    float peak = 0.0f;
    // A cleared buffer is silent, so its peak stays 0 without scanning.
    if (! output.hasBeenCleared())
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            peak = std::max (peak, output.getMagnitude (ch, 0, output.getNumSamples()));
    published.raisePeak (peak);

    bool playing = false;
    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
        {
            if (const auto bpm = position->getBpm())
                published.setTempo (*bpm);
            // A position needs both a PPQ value and a playing transport; otherwise playing is
            // reported false and the last position is left as it was.
            if (const auto ppq = position->getPpqPosition(); ppq && position->getIsPlaying())
            {
                published.setPlayingPosition (*ppq, juce::Time::getMillisecondCounterHiRes());
                playing = true;
            }
        }
    published.setPlaying (playing);
}
