// korvel-render: renders the instrument, processes audio through the effect and reports what a
// host sees, by loading the built bundles exactly as a DAW does.
#include "EditorCommands.h"
#include "PluginHost.h"
#include "StressHost.h"

#include "presets/BoundedJson.h"
#include "presets/PresetFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <memory>
#include <ctime>
#include <unistd.h>

namespace
{
const char* usage =
    "usage:\n"
    "  korvel-render info BUNDLE [--state-in FILE] [--param ID=VALUE ...]\n"
    "  korvel-render play BUNDLE --out FILE.wav [--midi FILE.mid | --demo] [options]\n"
    "  korvel-render process BUNDLE (--in IN.wav | --demo) --out OUT.wav [options]\n"
    "  korvel-render cycle BUNDLE [--count N]\n"
    "  korvel-render stress BUNDLE [--seconds N | --rounds N] [--seed S] [--presets DIR] [--oversized-calls]\n"
    "                     seeded conformance run (random blocks, rates, automation, threads);\n"
    "                     exit 1 names the failed check with seed and position; --oversized-calls adds\n"
    "                     calls larger than the prepared maximum (VST3 forbids them)\n"
    "  korvel-render shot BUNDLE --out FILE.png [--scale S] [--page N] [--scheme console|daylight]\n"
    "  korvel-render editor BUNDLE [--count N]\n"
    "  korvel-render watch BUNDLE [--scale S] [--seconds S] [--idle] [--still-mascot]\n"
    "options:\n"
    "  --rate HZ          sample rate (default 44100; process: the input's rate)\n"
    "  --block N          block size, 1..65536 (default 512)\n"
    "  --seconds S        length to render (default: the MIDI or input length plus 2 s for play)\n"
    "  --param ID=VALUE   set a parameter by ID, VALUE as the plug-in shows it (a number or a choice)\n"
    "  --state-in FILE    restore a state saved by --state-out before rendering\n"
    "  --state-out FILE   save the plug-in's state after rendering\n"
    "  --preset ID        play or process through a factory preset (its parameters and its sound),\n"
    "                     applied before --state-in and --param\n"
    "  --presets DIR      folder of the preset files (default: the source tree's resources/presets)\n"
    "  --scale S          shot: the editor's zoom, 0.75 ... 1.5 (default 1)\n"
    "  --page N           shot: the page whose tab is clicked, 0 = first (default 0)\n"
    "  --scheme NAME      shot: the colour scheme, console or daylight (default console)\n"
    "shot opens the editor in a real window (on a private Xvfb when DISPLAY is not set) and writes an\n"
    "X screenshot of it; editor opens and closes it N times (default 20) while audio runs, clicking,\n"
    "dragging and typing through the X server, and fails on any step without effect, a leaked window or\n"
    "a message-thread stall over 100 ms; watch shows the first page while a playing host runs (quiet\n"
    "with --idle; the mascot held on one frame with --still-mascot) and prints the message thread's CPU\n"
    "use. All three use a private configuration folder.\n"
    "BUNDLE is a .vst3 or .lv2 bundle folder.\n";

juce::File defaultPresetFolder()
{
#ifdef KORVEL_PRESET_DIR
    return juce::File (KORVEL_PRESET_DIR);
#else
    return juce::File::getCurrentWorkingDirectory().getChildFile ("resources/presets");
#endif
}

struct Options
{
    juce::String command;
    juce::File bundle, in, out, midi, stateIn, stateOut, presets = defaultPresetFolder();
    juce::String preset;
    bool demo = false;
    double rate = 0.0;
    int block = 512;
    double seconds = -1.0;
    int count = 50;
    bool countGiven = false;
    bool idle = false;
    bool stillMascot = false;
    float scale = 1.0f;
    int page = 0;
    juce::String scheme = "console";
    std::vector<std::pair<juce::String, juce::String>> params;
};

// A failure the tool reports with one line and exit code 2.
struct Error
{
    juce::String message;
    explicit operator bool() const { return message.isNotEmpty(); }
};

juce::File fileArg (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

Error parse (const juce::StringArray& args, Options& o)
{
    if (args.size() < 2)
        return { "expected a command and a bundle (try --help)" };

    o.command = args[0];
    if (! juce::StringArray { "info", "play", "process", "cycle", "shot", "editor", "watch" }.contains (o.command))
        return { "unknown command '" + o.command + "'" };
    o.bundle = fileArg (args[1]);

    for (int i = 2; i < args.size(); ++i)
    {
        const auto& flag = args[i];
        if (flag == "--demo")
        {
            o.demo = true;
            continue;
        }
        if (flag == "--idle")
        {
            o.idle = true;
            continue;
        }
        if (flag == "--still-mascot")
        {
            o.stillMascot = true;
            continue;
        }
        if (i + 1 >= args.size())
            return { "option " + flag + " needs a value" };
        const auto value = args[++i];

        if (flag == "--out") o.out = fileArg (value);
        else if (flag == "--in") o.in = fileArg (value);
        else if (flag == "--midi") o.midi = fileArg (value);
        else if (flag == "--state-in") o.stateIn = fileArg (value);
        else if (flag == "--state-out") o.stateOut = fileArg (value);
        else if (flag == "--preset") o.preset = value;
        else if (flag == "--presets") o.presets = fileArg (value);
        else if (flag == "--rate")
        {
            o.rate = value.getDoubleValue();
            if (! value.containsOnly ("0123456789.") || o.rate < 8000.0 || o.rate > 384000.0)
                return { "--rate must be a sample rate between 8000 and 384000 Hz" };
        }
        else if (flag == "--block")
        {
            o.block = value.getIntValue();
            if (! value.containsOnly ("0123456789") || o.block < 1 || o.block > 65536)
                return { "--block must be a whole number between 1 and 65536" };
        }
        else if (flag == "--seconds")
        {
            o.seconds = value.getDoubleValue();
            if (! value.containsOnly ("0123456789.") || o.seconds <= 0.0 || o.seconds > 3600.0)
                return { "--seconds must be a duration between 0 and 3600" };
        }
        else if (flag == "--count")
        {
            o.count = value.getIntValue();
            if (! value.containsOnly ("0123456789") || o.count < 1 || o.count > 100000)
                return { "--count must be a whole number between 1 and 100000" };
            o.countGiven = true;
        }
        else if (flag == "--scale")
        {
            o.scale = value.getFloatValue();
            if (! value.containsOnly ("0123456789.") || o.scale < 0.75f || o.scale > 1.5f)
                return { "--scale must be between 0.75 and 1.5" };
        }
        else if (flag == "--page")
        {
            o.page = value.getIntValue();
            if (! value.containsOnly ("0123456789") || o.page > 9)
                return { "--page must be a page number from 0" };
        }
        else if (flag == "--scheme")
        {
            o.scheme = value;
            if (value != "console" && value != "daylight")
                return { "--scheme must be console or daylight" };
        }
        else if (flag == "--param")
        {
            const auto eq = value.indexOfChar ('=');
            if (eq <= 0)
                return { "--param expects ID=VALUE, got '" + value + "'" };
            o.params.emplace_back (value.substring (0, eq), value.substring (eq + 1));
        }
        else
            return { "unknown option '" + flag + "'" };
    }

    if (o.command == "play")
    {
        if (o.out == juce::File())
            return { "play needs --out FILE.wav" };
        if (o.demo && o.midi != juce::File())
            return { "give either --midi or --demo, not both" };
    }
    if (o.command == "shot" && o.out == juce::File())
        return { "shot needs --out FILE.png" };
    if (o.command == "process")
    {
        if (o.out == juce::File() || (o.in == juce::File()) == ! o.demo)
            return { "process needs --out OUT.wav and either --in IN.wav or --demo" };
    }
    return {};
}

// A short phrase for auditioning: a C major chord, then a rising line.
juce::MidiMessageSequence demoPhrase()
{
    juce::MidiMessageSequence seq;
    auto note = [&seq] (int key, double start, double length, int velocity)
    {
        seq.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), start);
        seq.addEvent (juce::MidiMessage::noteOff (1, key), start + length);
    };
    for (int key : { 48, 60, 64, 67 })
        note (key, 0.0, 2.0, 100);
    const int line[] = { 72, 74, 76, 79, 77, 76, 74, 72 };
    for (int i = 0; i < 8; ++i)
        note (line[i], 2.25 + 0.25 * i, 0.22, 90);
    seq.updateMatchedPairs();
    return seq;
}

// The keys a drum kit preset answers (its tones' "keys" ranges), or none when the preset is not a
// kit.
std::vector<int> kitKeys (const juce::var& presetJson)
{
    std::vector<int> keys;
    if (presetJson["category"].toString() != "Drums")
        return keys;
    if (const auto* tones = presetJson["program"]["tones"].getArray())
        for (const auto& tone : *tones)
            if (const auto* range = tone["keys"].getArray(); range != nullptr && range->size() == 2)
                for (int key = juce::jlimit (0, 127, (int) (*range)[0]); key <= juce::jlimit (0, 127, (int) (*range)[1]); ++key)
                    if (std::find (keys.begin(), keys.end(), key) == keys.end())
                        keys.push_back (key);
    std::sort (keys.begin(), keys.end());
    return keys;
}

// Two bars of a groove at 110 bpm on a kit's keys: kick, snare and hi-hat where the kit has the
// General MIDI keys for them (else its lowest, middle and highest keys), a crash on the first beat
// and a fill over the kit's toms at the end.
juce::MidiMessageSequence demoGroove (const std::vector<int>& keys)
{
    juce::MidiMessageSequence seq;
    if (keys.empty())
        return seq;
    const auto has = [&keys] (int key) { return std::find (keys.begin(), keys.end(), key) != keys.end(); };
    const auto pick = [&] (std::initializer_list<int> wanted, int fallback) {
        for (int key : wanted)
            if (has (key))
                return key;
        return fallback;
    };
    const int kick = pick ({ 36, 35 }, keys.front());
    const int snare = pick ({ 38, 40 }, keys[keys.size() / 2]);
    const int hat = pick ({ 42, 44 }, keys.back());
    const int openHat = pick ({ 46 }, hat);
    const double step = 60.0 / 110.0 / 4.0;
    auto hit = [&seq, step] (int key, int at, int velocity)
    {
        seq.addEvent (juce::MidiMessage::noteOn (10, key, (juce::uint8) velocity), at * step);
        seq.addEvent (juce::MidiMessage::noteOff (10, key), at * step + step * 0.5);
    };
    for (int bar = 0; bar < 2; ++bar)
        for (int s = 0; s < 16; ++s)
        {
            const int at = bar * 16 + s;
            if (s == 0 || s == 8 || (bar == 1 && s == 10) || (bar == 0 && s == 7))
                hit (kick, at, 110);
            if (s == 4 || s == 12)
                hit (snare, at, 105);
            if (s % 2 == 0 && ! (bar == 1 && s >= 12))
                hit (s == 14 ? openHat : hat, at, s % 4 == 0 ? 90 : 70);
        }
    if (has (49))
        hit (49, 0, 100);
    std::vector<int> toms;
    for (int key : { 50, 48, 47, 45, 43, 41 })
        if (has (key))
            toms.push_back (key);
    for (int i = 0; i < 4; ++i)
        hit (toms.empty() ? snare : toms[(size_t) i * toms.size() / 4], 28 + i, 100);
    hit (kick, 32, 110);
    if (has (49))
        hit (49, 32, 100);
    seq.updateMatchedPairs();
    return seq;
}

// A test signal for auditioning effects: a bass line with a kick and a hi-hat, two bars at 120 bpm.
juce::AudioBuffer<float> demoSignal (double rate)
{
    const int length = (int) (4.0 * rate);
    juce::AudioBuffer<float> audio (2, length);
    audio.clear();
    juce::Random random (1234);
    const double bass[] = { 55.0, 55.0, 65.41, 73.42, 55.0, 82.41, 73.42, 65.41 };
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double beat = t * 2.0;
        const double inBeat = (beat - std::floor (beat)) / 2.0;
        const double inEighth = std::fmod (t, 0.25);
        phase += bass[(int) (beat) % 8] / rate;
        const double saw = 2.0 * (phase - std::floor (phase)) - 1.0;
        const double bassOut = 0.25 * saw * std::exp (-3.0 * inBeat);
        const double kick = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 * inBeat + 8.0 * (1.0 - std::exp (-inBeat * 30.0))))
                            * std::exp (-inBeat * 12.0);
        const double hat = 0.12 * (random.nextDouble() * 2.0 - 1.0) * std::exp (-inEighth * 60.0);
        audio.setSample (0, i, (float) (bassOut + kick + 0.7 * hat));
        audio.setSample (1, i, (float) (bassOut + kick + 1.0 * hat));
    }
    return audio;
}

Error readMidi (const juce::File& file, juce::MidiMessageSequence& seq)
{
    juce::FileInputStream stream (file);
    juce::MidiFile midiFile;
    if (! stream.openedOk() || ! midiFile.readFrom (stream))
        return { "cannot read MIDI file " + file.getFullPathName() };
    midiFile.convertTimestampTicksToSeconds();
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        seq.addSequence (*midiFile.getTrack (t), 0.0);
    seq.updateMatchedPairs();
    return {};
}

Error readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? manager.createReaderFor (file) : nullptr);
    if (reader == nullptr)
        return { "cannot read audio file " + file.getFullPathName() };
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return { "audio file " + file.getFullPathName() + " has " + juce::String (reader->numChannels) + " channels; mono or stereo expected" };
    if (reader->lengthInSamples > (juce::int64) 3600 * 384000)
        return { "audio file " + file.getFullPathName() + " is longer than an hour" };
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    rate = reader->sampleRate;
    return {};
}

Error writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
    if (stream == nullptr || ! stream->openedOk())
        return { "cannot write " + file.getFullPathName() };
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return { "cannot write " + file.getFullPathName() };
    stream.release();
    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return { "cannot write " + file.getFullPathName() };
    return {};
}

// Whether text begins with a decimal number ("-6", "+.5 dB", "44100 Hz", "1e3").
bool startsWithNumber (const juce::String& text)
{
    auto t = text.trim();
    if (t.startsWithChar ('+') || t.startsWithChar ('-'))
        t = t.substring (1);
    if (t.startsWithChar ('.'))
        t = t.substring (1);
    return t.isNotEmpty() && juce::CharacterFunctions::isDigit (t[0]);
}

Error applyParameters (juce::AudioPluginInstance& plugin, const Options& o)
{
    if (o.params.empty())
        return {};
    const auto own = korvel::host::ownParameters (plugin);
    for (const auto& [id, text] : o.params)
    {
        auto it = std::find_if (own.begin(), own.end(), [&id = id] (const auto& p) { return p.id == id; });
        if (it == own.end())
            return { "unknown parameter id '" + id + "'" };
        auto* p = it->parameter;
        const auto value = juce::jlimit (0.0f, 1.0f, p->getValueForText (text));
        // A number (in the parameter's units) is read as the plug-in reads it; any other text must
        // be one of the parameter's choices, which shows as itself again.
        if (! startsWithNumber (text) && ! p->getText (value, 256).equalsIgnoreCase (text.trim()))
            return { "parameter '" + id + "' has no value '" + text + "' (give a number or one of its choices)" };
        p->setValueNotifyingHost (value);
    }
    return {};
}

// Draws a progress bar on a terminal once a render has taken a couple of seconds.
struct Progress
{
    const juce::int64 total;
    const double started = juce::Time::getMillisecondCounterHiRes();
    const bool terminal = isatty (fileno (stderr)) != 0;
    int shown = -1;

    void update (juce::int64 done)
    {
        if (! terminal || juce::Time::getMillisecondCounterHiRes() - started < 2000.0)
            return;
        const int percent = (int) (100 * done / juce::jmax ((juce::int64) 1, total));
        if (percent == shown)
            return;
        shown = percent;
        const int filled = percent * 40 / 100;
        std::fprintf (stderr, "\r[%s%s] %3d%%", juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (".", 40 - filled).toRawUTF8(), percent);
        std::fflush (stderr);
    }

    ~Progress()
    {
        if (shown >= 0)
            std::fprintf (stderr, "\n");
    }
};

// Whether a host would deliver this event as a parameter change rather than as a MIDI event:
// everything but notes. JUCE's VST3 hosting turns controllers, pitch bend and pressure into
// parameter changes at the start of the block, dropping their sample offsets.
bool landsAtBlockStart (const juce::MidiMessage& message)
{
    return ! message.isNoteOnOrOff() && ! message.isSysEx();
}

// Runs the plug-in block by block over `length` samples, feeding `input` (may be empty) and `midi`.
// A block is split at every event that would otherwise move to the block's start (controllers,
// pitch bend, pressure), so each takes effect at its exact sample, as a DAW delivers it.
// Posts a marker that, when delivered, posts the next one until `left` reaches 0.
void postMarker (std::shared_ptr<int> left)
{
    juce::MessageManager::callAsync ([left] {
        if (--*left > 0)
            postMarker (left);
    });
}

// Delivers every message posted so far, and what those post in turn, `hops` deep: the message
// queue is first in, first out, so a marker posted now arrives after them, and a marker it posts
// arrives after theirs. (A fixed wait lost the latency announcement on a busy machine.)
void deliverPostedMessages (int hops)
{
    auto left = std::make_shared<int> (hops);
    postMarker (left);
    const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
    while (*left > 0 && juce::Time::getMillisecondCounter() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

void render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input, const juce::MidiMessageSequence& midi,
             double rate, int blockSize, int length, juce::AudioBuffer<float>& output)
{
    const int inChannels = plugin.getTotalNumInputChannels();
    const int outChannels = plugin.getTotalNumOutputChannels();
    const int channels = juce::jmax (inChannels, outChannels, 1);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer events, part;
    output.setSize (outChannels, length);
    output.clear();

    Progress progress { length };
    int nextEvent = 0;
    for (int pos = 0; pos < length; pos += blockSize)
    {
        const int n = juce::jmin (blockSize, length - pos);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < inChannels && input.getNumChannels() > 0; ++ch)
        {
            const int src = juce::jmin (ch, input.getNumChannels() - 1);
            const int available = juce::jlimit (0, n, input.getNumSamples() - pos);
            if (available > 0)
                block.copyFrom (ch, 0, input, src, pos, available);
        }

        events.clear();
        std::vector<int> cuts { 0 };
        for (; nextEvent < midi.getNumEvents(); ++nextEvent)
        {
            const auto& message = midi.getEventPointer (nextEvent)->message;
            const auto at = (juce::int64) std::llround (message.getTimeStamp() * rate);
            if (at >= pos + n)
                break;
            if (message.isMetaEvent())
                continue;
            const int offset = (int) juce::jmax ((juce::int64) 0, at - pos);
            events.addEvent (message, offset);
            if (landsAtBlockStart (message) && offset > cuts.back())
                cuts.push_back (offset);
        }
        cuts.push_back (n);

        for (size_t c = 0; c + 1 < cuts.size(); ++c)
        {
            const int from = cuts[c], count = cuts[c + 1] - from;
            juce::AudioBuffer<float> piece (block.getArrayOfWritePointers(), channels, from, count);
            part.clear();
            part.addEvents (events, from, count, -from);
            plugin.processBlock (piece, part);
        }
        for (int ch = 0; ch < outChannels; ++ch)
            output.copyFrom (ch, pos, block, ch, 0, n);
        progress.update (pos + n);
    }
}

// Chooses a factory preset as the plug-in's own preset browser does: every parameter a preset
// controls takes the preset's value or its default, and the plug-in makes the preset's sound
// current. Both travel in one state: the plug-in's own state with the preset's values and its id
// in the "preset" attribute, which the plug-in resolves against its embedded presets on restore.
// The JSON of the factory preset --preset names.
Error readPresetJson (const Options& o, juce::var& json, juce::File& file)
{
    file = o.presets.getChildFile ("preset-" + o.preset.replaceCharacter ('.', '-') + ".json");
    if (! file.existsAsFile())
        return { "no preset '" + o.preset + "' in " + o.presets.getFullPathName() };
    juce::String why;
    json = BoundedJson::readFile (file, &why);
    if (json.isVoid())
        return { "cannot read preset file " + file.getFullPathName() + ": " + why };
    return {};
}

Error applyPreset (juce::AudioPluginInstance& plugin, const Options& o)
{
    if (o.preset.isEmpty())
        return {};
    juce::var json;
    juce::File file;
    if (auto e = readPresetJson (o, json, file))
        return e;
    // Read as the effect reads it: every parameter value, without needing the sample bank.
    Preset preset;
    juce::String error;
    if (! PresetFormat::parse (json, false, nullptr, preset, error))
        return { file.getFileName() + ": " + error };

    // The fresh instance's state holds every parameter at its default.
    std::unique_ptr<juce::XmlElement> wrapper;
    auto state = korvel::host::pluginStateXml (plugin, &wrapper);
    if (state == nullptr)
        return { "cannot read the plug-in's state" };

    const bool instrument = plugin.acceptsMidi();
    for (const auto& id : PresetFormat::presetControlledParameters (instrument))
        if (const auto it = preset.parameters.find (id); it != preset.parameters.end())
            for (auto* param : state->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == id)
                    param->setAttribute ("value", (double) it->second);
    state->setAttribute ("preset", preset.id);

    juce::MemoryBlock ownState;
    juce::AudioProcessor::copyXmlToBinary (*state, ownState);
    juce::MemoryBlock restored;
    if (wrapper != nullptr && wrapper->hasTagName ("VST3PluginState"))
    {
        // VST3: the host wraps the component's state, base64-encoded, in its own XML.
        auto* component = wrapper->getChildByName ("IComponent");
        if (component == nullptr)
            return { "the plug-in's VST3 state has no component state" };
        component->deleteAllTextElements();
        component->addTextElement (ownState.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (*wrapper, restored);
    }
    else
        restored = ownState;

    plugin.setStateInformation (restored.getData(), (int) restored.getSize());
    korvel::host::settle (plugin, o.block);
    if (auto now = korvel::host::pluginStateXml (plugin); now == nullptr || now->getStringAttribute ("preset") != preset.id)
        return { "the plug-in did not take the preset " + preset.id };
    return {};
}

Error restoreState (juce::AudioPluginInstance& plugin, const Options& o)
{
    if (o.stateIn == juce::File())
        return {};
    juce::MemoryBlock state;
    if (! o.stateIn.existsAsFile() || ! o.stateIn.loadFileAsData (state) || state.getSize() == 0)
        return { "cannot read state file " + o.stateIn.getFullPathName() };
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    korvel::host::settle (plugin, o.block);
    return {};
}

Error saveState (juce::AudioPluginInstance& plugin, const Options& o)
{
    if (o.stateOut == juce::File())
        return {};
    korvel::host::settle (plugin, o.block);
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    o.stateOut.getParentDirectory().createDirectory();
    if (! o.stateOut.replaceWithData (state.getData(), state.getSize()))
        return { "cannot write state file " + o.stateOut.getFullPathName() };
    return {};
}

juce::String layoutName (const juce::AudioChannelSet& set)
{
    return set.isDisabled() ? juce::String ("none") : set.getDescription();
}

Error info (const Options& o)
{
    juce::String error;
    auto plugin = korvel::host::load (o.bundle, 44100.0, 512, error);
    if (plugin == nullptr)
        return { error };

    const auto desc = plugin->getPluginDescription();
    std::printf ("name: %s\n", desc.name.toRawUTF8());
    std::printf ("vendor: %s\n", desc.manufacturerName.toRawUTF8());
    std::printf ("version: %s\n", desc.version.toRawUTF8());
    std::printf ("format: %s\n", desc.pluginFormatName.toRawUTF8());
    std::printf ("category: %s\n", desc.category.toRawUTF8());
    std::printf ("instrument: %s\n", desc.isInstrument ? "yes" : "no");
    std::printf ("midi input: %s\n", plugin->acceptsMidi() ? "yes" : "no");
    std::printf ("midi output: %s\n", plugin->producesMidi() ? "yes" : "no");
    std::printf ("editor: %s\n", plugin->hasEditor() ? "yes" : "no");

    using Set = juce::AudioChannelSet;
    const std::pair<Set, Set> layouts[] = {
        { Set::disabled(), Set::stereo() }, { Set::disabled(), Set::mono() }, { Set::disabled(), Set::create5point1() },
        { Set::stereo(), Set::stereo() },   { Set::mono(), Set::mono() },     { Set::mono(), Set::stereo() },
        { Set::stereo(), Set::mono() },     { Set::create5point1(), Set::create5point1() },
    };
    const bool hasInput = plugin->getBusCount (true) > 0;
    for (const auto& [in, out] : layouts)
    {
        // A plug-in with an input bus can always have it switched off (VST3 deactivates the bus and
        // keeps its arrangement), so only layouts with an input are asked; one without an input bus
        // takes none.
        if (hasInput == in.isDisabled())
        {
            if (! hasInput)
                std::printf ("layout: in %s, out %s: rejected\n", layoutName (in).toRawUTF8(), layoutName (out).toRawUTF8());
            continue;
        }
        juce::AudioProcessor::BusesLayout layout;
        if (hasInput)
            layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        const bool ok = plugin->checkBusesLayoutSupported (layout);
        std::printf ("layout: in %s, out %s: %s\n", layoutName (in).toRawUTF8(), layoutName (out).toRawUTF8(), ok ? "accepted" : "rejected");
    }

    for (double rate : { 44100.0, 48000.0 })
    {
        const int before = plugin->getLatencySamples();
        plugin->prepareToPlay (rate, 512);
        // A VST3 plug-in announces a new latency through the message thread, an LV2 one through
        // its latency port, which the host reads after a block.
        korvel::host::settle (*plugin, 512);
        deliverPostedMessages (3);
        // On a busy machine the announcement can come later still: give a latency that has not
        // moved a little longer to arrive (a plug-in whose latency really stays waits it out).
        for (const auto giveUp = juce::Time::getMillisecondCounter() + 1500;
             plugin->getLatencySamples() == before && juce::Time::getMillisecondCounter() < giveUp;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        std::printf ("latency at %d Hz: %d samples\n", (int) rate, plugin->getLatencySamples());
        plugin->releaseResources();
    }

    plugin->prepareToPlay (44100.0, o.block);
    if (auto e = restoreState (*plugin, o))
        return e;
    if (auto e = applyParameters (*plugin, o))
        return e;
    korvel::host::settle (*plugin, o.block);

    std::printf ("programs: %d\n", plugin->getNumPrograms());
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        std::printf ("program %d: %s\n", i, plugin->getProgramName (i).toRawUTF8());

    const auto own = korvel::host::ownParameters (*plugin);
    plugin->releaseResources();
    std::printf ("parameters: %d\n", (int) own.size());
    for (const auto& p : own)
    {
        const auto def = p.parameter->getDefaultValue();
        std::printf ("parameter: %s | %s | default %.4f %s | value %.4f %s\n", p.id.toRawUTF8(), p.parameter->getName (100).toRawUTF8(),
                     (double) def, p.parameter->getText (def, 100).toRawUTF8(),
                     (double) p.parameter->getValue(), p.parameter->getCurrentValueAsText().toRawUTF8());
    }
    return {};
}

Error playOrProcess (const Options& o)
{
    juce::AudioBuffer<float> input;
    juce::MidiMessageSequence midi;
    double rate = o.rate > 0.0 ? o.rate : 44100.0;
    int length = 0;

    if (o.command == "shot" && o.out == juce::File())
        return { "shot needs --out FILE.png" };
    if (o.command == "process")
    {
        if (o.demo)
            input = demoSignal (rate);
        else
        {
            double inputRate = 0.0;
            if (auto e = readWav (o.in, input, inputRate))
                return e;
            if (o.rate > 0.0 && std::abs (o.rate - inputRate) > 0.5)
                return { "the input is " + juce::String (inputRate) + " Hz; omit --rate or pass the input's rate" };
            rate = inputRate;
        }
        length = input.getNumSamples();
    }
    else
    {
        if (o.midi != juce::File())
        {
            if (auto e = readMidi (o.midi, midi))
                return e;
        }
        else
        {
            // A drum kit gets a groove on its own keys instead of a chord and a line.
            juce::var presetJson;
            juce::File presetFile;
            std::vector<int> keys;
            if (o.preset.isNotEmpty() && ! readPresetJson (o, presetJson, presetFile))
                keys = kitKeys (presetJson);
            midi = keys.empty() ? demoPhrase() : demoGroove (keys);
        }
        length = (int) std::ceil ((midi.getEndTime() + 2.0) * rate);
    }
    if (o.seconds > 0.0)
        length = (int) std::ceil (o.seconds * rate);

    juce::String error;
    auto plugin = korvel::host::load (o.bundle, rate, o.block, error);
    if (plugin == nullptr)
        return { error };
    if (o.command == "play" && ! plugin->acceptsMidi())
        return { plugin->getName() + " is an effect: use process" };
    if (o.command == "process" && plugin->getBusCount (true) == 0)
        return { plugin->getName() + " is an instrument: use play" };

    if (o.command == "shot" && o.out == juce::File())
        return { "shot needs --out FILE.png" };
    if (o.command == "process")
    {
        // Mono files go through a mono layout when the plug-in takes one, else both channels.
        const auto set = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! plugin->setBusesLayout (layout) && input.getNumChannels() == 1)
        {
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
            plugin->setBusesLayout (layout);
        }
    }

    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, o.block);
    if (auto e = applyPreset (*plugin, o))
        return e;
    if (auto e = restoreState (*plugin, o))
        return e;
    if (auto e = applyParameters (*plugin, o))
        return e;
    if (o.preset.isNotEmpty() || o.stateIn != juce::File() || ! o.params.empty())
    {
        // Restored and set values reach an LV2 plug-in only inside a block; preparing again then
        // starts the render from them, as a host does when it activates a restored project,
        // instead of gliding from the old values.
        korvel::host::settle (*plugin, o.block);
        plugin->releaseResources();
        plugin->prepareToPlay (rate, o.block);
    }

    juce::AudioBuffer<float> output;
    const auto cpuBefore = std::clock();
    render (*plugin, input, midi, rate, o.block, length, output);
    const double cpuSeconds = (double) (std::clock() - cpuBefore) / CLOCKS_PER_SEC;

    if (auto e = saveState (*plugin, o))
        return e;
    plugin->releaseResources();

    if (auto e = writeWav (o.out, output, rate))
        return e;
    std::printf ("%s: %.2f s at %d Hz through %s (%s) -> %s\n", o.command.toRawUTF8(), length / rate, (int) rate,
                 plugin->getName().toRawUTF8(), plugin->getPluginDescription().pluginFormatName.toRawUTF8(),
                 o.out.getFullPathName().toRawUTF8());
    // CPU seconds spent per second of audio: below 1 is faster than real time.
    std::printf ("cpu: %.3f s, real-time factor %.5f\n", cpuSeconds, cpuSeconds / (length / rate));
    return {};
}

// Loads, runs and unloads the plug-in repeatedly, as a host does when a project opens and closes.
Error cycle (const Options& o)
{
    const double rate = o.rate > 0.0 ? o.rate : 44100.0;
    for (int i = 0; i < o.count; ++i)
    {
        juce::String error;
        auto plugin = korvel::host::load (o.bundle, rate, o.block, error);
        if (plugin == nullptr)
            return { "cycle " + juce::String (i + 1) + ": " + error };
        plugin->prepareToPlay (rate, o.block);
        korvel::host::settle (*plugin, o.block);
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        korvel::host::settle (*plugin, o.block);
        plugin->releaseResources();
    }
    std::printf ("cycle: %d load/unload cycles of %s\n", o.count, o.bundle.getFullPathName().toRawUTF8());
    return {};
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        std::fputs (usage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    if (args[0] == "--version")
    {
        std::printf ("korvel-render %s\n", KORVEL_VERSION);
        return 0;
    }

    // Makes this thread the message thread; plug-ins are created and driven on it.
    juce::ScopedJuceInitialiser_GUI juce;

    if (args[0] == "stress")
        return korvel::stress::run (args, defaultPresetFolder());

    Options options;
    Error error = parse (args, options);
    if (! error)
    {
        if (options.command == "info") error = info (options);
        else if (options.command == "cycle") error = cycle (options);
        else if (options.command == "shot")
            error = { korvel::editor::shot ({ options.bundle, options.out, options.scale, options.page, options.scheme }) };
        else if (options.command == "watch")
            error = { korvel::editor::watch (options.bundle, options.scale, options.seconds > 0 ? options.seconds : 10.0, ! options.idle,
                                          options.stillMascot) };
        else if (options.command == "editor")
            error = { korvel::editor::stress (options.bundle, options.countGiven ? options.count : 20) };
        else error = playOrProcess (options);
    }

    if (error)
    {
        std::fprintf (stderr, "korvel-render: error: %s\n", error.message.toRawUTF8());
        return 2;
    }
    return 0;
}
