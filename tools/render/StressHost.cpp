#include "StressHost.h"

#include "AudioThreadAllocations.h"
#include "PluginHost.h"

#include "presets/BoundedJson.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>

// The sanitizers' runtime interface, present only in a sanitizer build.
extern "C" void __sanitizer_set_death_callback (void (*callback)()) __attribute__ ((weak));

namespace korvel::stress
{
namespace
{
constexpr int largestBlock = 8192;
constexpr float peakLimit = 3.98107171f;   // +12 dBFS
constexpr float quiet = 3.16227766e-5f;    // -90 dBFS: a tail has ended below this
constexpr double quietSpan = 0.1;          // ... for this many seconds
constexpr int impulseSearch = 64;          // host samples after the reported latency an impulse is looked for
// A note's correlation with itself repeats every period of the tone: the search stays within half
// a period of middle C (30 samples at 8 kHz) either side of the reported latency.
constexpr int noteSearch = 8;

const int commonRates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };

struct Options
{
    juce::File bundle;
    double seconds = 10.0;
    std::uint64_t seed = 1;
    int rounds = 0; // when given, the run ends after this many rounds instead of after `seconds`
    juce::File presets;
    // Calls larger than the prepared maximum break the VST3 contract (maxSamplesPerBlock) and JUCE
    // 7.0.5's VST3 wrapper copies such a call's input past the end of its own scratch buffer, so
    // they are made only when asked for (an LV2 plug-in grows its buffer instead).
    bool oversizedCalls = false;
};

// The random choices of one part of a run. Every round and thread draws from its own stream of
// the seed, so a round makes the same choices whatever ran before it or how the threads were
// scheduled. `digest` folds in every value drawn: equal digests, equal choices.
struct Random
{
    std::mt19937_64 engine;
    std::uint64_t digest = 0;

    Random (std::uint64_t seed, std::uint64_t round, std::uint64_t stream)
    {
        std::seed_seq sequence { (std::uint32_t) seed, (std::uint32_t) (seed >> 32), (std::uint32_t) round, (std::uint32_t) stream };
        engine.seed (sequence);
    }

    int between (int low, int high) { return (int) note ((std::uint64_t) std::uniform_int_distribution<int> (low, high) (engine)); }
    float unit()
    {
        const float v = std::uniform_real_distribution<float> (0.0f, 1.0f) (engine);
        std::uint32_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        note (bits);
        return v;
    }
    bool chance (double p) { return note (std::uniform_real_distribution<double> (0.0, 1.0) (engine) < p ? 1 : 0) != 0; }

    std::uint64_t note (std::uint64_t value)
    {
        digest = mix (digest ^ value);
        return value;
    }

    // splitmix64's finaliser: every input bit reaches every output bit.
    static std::uint64_t mix (std::uint64_t x)
    {
        x += 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }
};

struct Tally;

// Where a run is, for the failure lines and the crash handler, which runs on the crashing thread.
struct Position
{
    std::atomic<std::uint64_t> seed { 0 };
    std::atomic<int> round { -1 };
};
Position where;

struct ThreadPosition
{
    int instance = 1, call = -1, rate = 0, maxBlock = 0;
};
thread_local ThreadPosition here;

juce::String describe (int round, int instance, int call, juce::int64 sample, int rate, int maxBlock)
{
    juce::String text = "seed " + juce::String ((juce::uint64) where.seed.load()) + ", round " + juce::String (round);
    if (instance > 0)
        text << ", instance " << instance;
    if (call >= 0)
        text << ", call " << call;
    if (sample >= 0)
        text << ", sample " << sample;
    return text + " (" + juce::String (rate) + " Hz, prepared for " + juce::String (maxBlock) + ")";
}

// The first failed check of a run, from any thread.
struct Verdict
{
    std::mutex lock;
    std::atomic<bool> failed { false };
    juce::String check, detail;

    void fail (const juce::String& name, const juce::String& what)
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (failed)
            return;
        check = name;
        detail = what;
        failed = true;
    }
};

// A crash fails the run with the position it happened at. The handlers in place before (a
// sanitizer's, which prints its report) run afterwards; a sanitizer's own report of a memory
// fault ends the process through its death callback, which prints the position too.
struct sigaction previousHandlers[NSIG];
const int crashSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };

void printCrashPosition (const char* what)
{
    char line[256];
    const int length = std::snprintf (line, sizeof line, "check crash: FAIL (%s) at seed %llu, round %d, instance %d, call %d (%d Hz, prepared for %d)\n",
                                      what, (unsigned long long) where.seed.load(), where.round.load(), here.instance, here.call,
                                      here.rate, here.maxBlock);
    if (length > 0)
        (void) ! write (STDOUT_FILENO, line, (size_t) std::min (length, (int) sizeof line - 1));
}

void onCrash (int signal, siginfo_t* info, void* context)
{
    char what[32];
    std::snprintf (what, sizeof what, "signal %d", signal);
    printCrashPosition (what);
    const auto& previous = previousHandlers[signal];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
    {
        previous.sa_sigaction (signal, info, context);
    }
    else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
    {
        previous.sa_handler (signal);
    }
    else
    {
        // The default action: end with the signal, as the crash itself would have.
        ::signal (signal, SIG_DFL);
        ::raise (signal);
    }
    _exit (1);
}

void onSanitizerDeath()
{
    printCrashPosition ("sanitizer report above");
}

void catchCrashes()
{
    for (int s : crashSignals)
    {
        struct sigaction action {};
        action.sa_sigaction = onCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset (&action.sa_mask);
        sigaction (s, &action, &previousHandlers[s]);
    }
    if (__sanitizer_set_death_callback != nullptr)
        __sanitizer_set_death_callback (onSanitizerDeath);
}

void releaseCrashHandlers()
{
    for (int s : crashSignals)
        sigaction (s, &previousHandlers[s], nullptr);
}

// One hosted instance and what the run needs to drive it.
struct Instance
{
    int number = 1;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<host::Parameter> parameters;
    std::vector<float> ceilings; // highest normalised value automation gives each parameter
    host::Parameter reverbMode;
    int channels = 2;
    bool instrument = false;
    bool lv2 = false;
    double rate = 44100.0;
    int maxBlock = 512;
    Verdict* verdict = nullptr;
    struct Tally* tally = nullptr;
    bool countAllocations = false;
    bool oversizedCalls = false;

    void prepare (double newRate, int newMaxBlock)
    {
        rate = newRate;
        maxBlock = newMaxBlock;
        plugin->releaseResources();
        plugin->prepareToPlay (rate, maxBlock);
        // A VST3 plug-in announces its new latency through the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
};

// The buffers one audio thread uses, sized before it starts.
struct Lane
{
    juce::AudioBuffer<float> audio { 2, 2 * largestBlock + 1 };
    juce::MidiBuffer midi, part;
    std::vector<int> cuts;
    double phase = 0.0, step = 0.01;
    int signal = 0;
    float level = 0.25f;

    Lane (int channels)
    {
        audio.setSize (channels, 2 * largestBlock + 1);
        midi.ensureSize (65536);
        part.ensureSize (65536);
        cuts.reserve (16);
    }
};

// What the audio threads did, for the summary.
struct Tally
{
    std::atomic<juce::int64> calls { 0 }, samples { 0 }, oversized { 0 }, storms { 0 }, statesSaved { 0 }, presetsChosen { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<int> smallestCall { 1 << 30 }, largestCall { 0 };
    std::mutex wrapperLock;
    juce::int64 wrapperAllocations = 0;
    juce::StringArray wrapperFunctions;
    juce::int64 tails = 0;
    double longestTail = 0.0;
    std::set<int> rates;
    int latencyChecks = 0, worstLatencyError = 0, rounds = 0, twoInstanceRounds = 0;
};

void raise (std::atomic<float>& value, float candidate)
{
    for (float now = value.load(); candidate > now && ! value.compare_exchange_weak (now, candidate);)
    {
    }
}

void lower (std::atomic<int>& value, int candidate)
{
    for (int now = value.load(); candidate < now && ! value.compare_exchange_weak (now, candidate);)
    {
    }
}

void raise (std::atomic<int>& value, int candidate)
{
    for (int now = value.load(); candidate > now && ! value.compare_exchange_weak (now, candidate);)
    {
    }
}

// Processes one call; fails the run when the call allocated. `at` describes the call.
void process (Instance& in, juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const std::function<juce::String()>& at,
              bool countAllocations = true)
{
    here.instance = in.number;
    here.rate = (int) in.rate;
    here.maxBlock = in.maxBlock;
    const auto before = allocations::countedOnThisThread();
    {
        const allocations::ScopedCount count;
        in.plugin->processBlock (audio, midi);
    }
    const auto made = allocations::countedOnThisThread() - before;
    if (made == 0 || ! in.countAllocations || ! countAllocations)
        return;
    // Two kinds are not the plug-in's own: JUCE 7.0.5's VST3 wrapper copies each input bus's
    // channel mapping, a std::vector, on every call (ClientBufferMapperData::setUpInputChannels,
    // inlined into JuceVST3Component::processAudio), and the dynamic loader allocates a module's
    // thread-local block the first time a thread touches one of its thread-locals (once per
    // thread and module; JUCE's parameter-change flag is one). The host's own code
    // (korvel-render) is not under test either. JUCE's LV2 wrapper never sizes its MIDI buffer
    // ahead, so it grows on the audio thread with the most events a call has brought since the
    // instance was created (LV2PluginInstance::run; JUCE's LV2 hosting creates the instance anew
    // for every rate). Anything else fails the check.
    const auto callers = allocations::takeCallers();
    bool framework = ! callers.isEmpty() && made <= 16;
    for (const auto& name : callers)
        framework = framework && (name.contains (" juce::JuceVST3Component::processAudio<") || name.endsWith ("(korvel-render)")
                                  || name.contains ("ld-linux") || name.startsWith ("juce::lv2_client::LV2PluginInstance::run("));
    if (! framework)
    {
        in.verdict->fail ("allocation", juce::String ((juce::int64) made) + " allocations (by " + callers.joinIntoString ("; ")
                                            + ") in the call at " + at());
        return;
    }
    const std::lock_guard<std::mutex> hold (in.tally->wrapperLock);
    in.tally->wrapperAllocations += (juce::int64) made;
    for (const auto& name : callers)
        in.tally->wrapperFunctions.addIfNotAlreadyThere (name);
}

// Whether the output of a call is finite and below the ceiling; fails the run otherwise.
bool checkOutput (const juce::AudioBuffer<float>& audio, int outputs, Verdict& verdict, Tally& tally, const std::function<juce::String (int)>& at)
{
    float peak = 0.0f;
    for (int ch = 0; ch < outputs; ++ch)
    {
        const float* data = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float v = data[i];
            if (! std::isfinite (v))
            {
                verdict.fail ("finite", "sample " + juce::String (v) + " on channel " + juce::String (ch) + " at " + at (i));
                return false;
            }
            if (std::abs (v) > peakLimit)
            {
                verdict.fail ("peak", juce::String (juce::Decibels::gainToDecibels (std::abs (v)), 1) + " dBFS on channel "
                                          + juce::String (ch) + " at " + at (i));
                return false;
            }
            peak = std::max (peak, std::abs (v));
        }
    }
    raise (tally.peak, peak);
    return true;
}

// The effect's input for a call at the lane's level: noise, a sweeping tone, clicks, noise with a
// rare NaN, infinity or denormal, or silence.
void fillInput (Lane& lane, Random& random, int inputs, int n)
{
    for (int i = 0; i < n; ++i)
    {
        float v = 0.0f;
        switch (lane.signal)
        {
            case 0: v = random.unit() * 2.0f - 1.0f; break;
            case 1:
                lane.phase += lane.step;
                lane.step = std::fmod (lane.step * 1.00001, 0.5) + 1.0e-4;
                v = (float) std::sin (2.0 * juce::MathConstants<double>::pi * lane.phase);
                break;
            case 2: v = random.chance (0.001) ? 1.0f : 0.0f; break;
            case 3:
                // Noise with, now and then, a sample a broken source upstream delivers.
                v = random.unit() * 2.0f - 1.0f;
                if (random.chance (0.0005))
                {
                    const float broken[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(), 1.0e-40f };
                    v = broken[random.between (0, 3)] / std::max (lane.level, 1.0e-3f);
                }
                break;
            default: break;
        }
        for (int ch = 0; ch < inputs; ++ch)
            lane.audio.setSample (ch, i, v * lane.level);
    }
}

// The instrument's MIDI for a call: notes, controllers, bends and, now and then, a storm of
// all-notes-off, all-sound-off and reset messages or a panic (a note-off for every key on every
// channel).
int addEvents (juce::MidiBuffer& midi, Random& random, int n)
{
    const auto at = [&] { return random.between (0, n - 1); };
    const auto channel = [&] { return random.between (1, 16); };
    for (int e = random.between (0, 4); e > 0; --e)
    {
        const int kind = random.between (0, 99);
        const int key = random.chance (0.8) ? random.between (36, 96) : random.between (0, 127);
        if (kind < 40) midi.addEvent (juce::MidiMessage::noteOn (channel(), key, (juce::uint8) random.between (1, 127)), at());
        else if (kind < 70) midi.addEvent (juce::MidiMessage::noteOff (channel(), key), at());
        else if (kind < 75) midi.addEvent (juce::MidiMessage::noteOn (channel(), key, (juce::uint8) 0), at());
        else if (kind < 82) midi.addEvent (juce::MidiMessage::controllerEvent (channel(), 64, random.between (0, 127)), at());
        else if (kind < 88) midi.addEvent (juce::MidiMessage::controllerEvent (channel(), 1, random.between (0, 127)), at());
        else if (kind < 94) midi.addEvent (juce::MidiMessage::pitchWheel (channel(), random.between (0, 16383)), at());
        else midi.addEvent (juce::MidiMessage::controllerEvent (channel(), kind < 96 ? 120 : kind < 98 ? 121 : 123, 0), at());
    }
    if (random.chance (0.01))
    {
        const int time = at();
        for (int ch = 1; ch <= 16; ++ch)
            for (int key = 0; key < 128; ++key)
                midi.addEvent (juce::MidiMessage::noteOff (ch, key), time);
        return 1;
    }
    if (random.chance (0.03))
    {
        for (int burst = random.between (1, 8); burst > 0; --burst)
        {
            const int time = at();
            for (int ch = 1; ch <= 16; ++ch)
                for (int controller : { 123, 120, 121 })
                    midi.addEvent (juce::MidiMessage::controllerEvent (ch, controller, 0), time);
        }
        return 1;
    }
    if (random.chance (0.02))
    {
        const int time = at();
        for (int key = 0; key < 128; ++key)
            midi.addEvent (juce::MidiMessage::noteOn (channel(), key, (juce::uint8) random.between (1, 127)), time);
        return 1;
    }
    return 0;
}

// Random calls on one instance, as a host's audio thread makes them: sizes from 1 to the prepared
// maximum changing on every call and, once, a call larger than that; automation at random sample
// positions (a hosted VST3 plug-in takes parameter changes at the start of a call, so the call is
// cut there); notes and storms for an instrument, audio for an effect.
void runCalls (Instance& in, Lane& lane, Random& random, int round, int calls, Verdict& verdict, Tally& tally)
{
    const int outputs = in.plugin->getTotalNumOutputChannels();
    const int inputs = in.plugin->getTotalNumInputChannels();
    const int oversizedCall = in.oversizedCalls ? random.between (0, calls - 1) : -1;
    lane.signal = random.between (0, 4);
    lane.level = 0.5f * random.unit();
    juce::int64 position = 0;
    int previous = 0;

    for (int call = 0; call < calls && ! verdict.failed; ++call)
    {
        // A new size on every call (a host prepared for one sample can only repeat it).
        int n = previous;
        while (n == previous && in.maxBlock > 1)
            n = random.chance (0.1) ? random.between (1, std::min (8, in.maxBlock)) : random.between (1, in.maxBlock);
        n = std::max (n, 1);
        const bool oversized = call == oversizedCall;
        if (oversized)
        {
            n = in.maxBlock + random.between (1, in.maxBlock);
            ++tally.oversized;
        }
        previous = n;

        juce::AudioBuffer<float> audio (lane.audio.getArrayOfWritePointers(), in.channels, n);
        audio.clear();
        if (inputs > 0)
            fillInput (lane, random, inputs, n);
        lane.midi.clear();
        if (in.instrument)
            tally.storms += addEvents (lane.midi, random, n);

        lane.cuts.clear();
        lane.cuts.push_back (0);
        for (int c = oversized ? 0 : random.between (0, 3); c > 0 && n > 1; --c)
            lane.cuts.push_back (random.between (1, n - 1));
        lane.cuts.push_back (n);
        std::sort (lane.cuts.begin(), lane.cuts.end());

        for (size_t piece = 0; piece + 1 < lane.cuts.size() && ! verdict.failed; ++piece)
        {
            const int from = lane.cuts[piece], count = lane.cuts[piece + 1] - from;
            if (count == 0)
                continue;
            for (int changes = piece == 0 ? random.between (0, 2) : random.between (1, 3); changes > 0; --changes)
            {
                const auto p = (size_t) random.between (0, (int) in.parameters.size() - 1);
                in.parameters[p].parameter->setValue (random.unit() * in.ceilings[p]);
            }
            juce::AudioBuffer<float> slice (audio.getArrayOfWritePointers(), in.channels, from, count);
            lane.part.clear();
            lane.part.addEvents (lane.midi, from, count, -from);

            here.call = call;
            const auto start = position + from;
            const auto at = [&] (int i) { return describe (round, in.number, call, start + i, (int) in.rate, in.maxBlock); };
            process (in, slice, lane.part, [&] { return at (0); }, ! oversized);
            ++tally.calls;
            tally.samples += count;
            lower (tally.smallestCall, count);
            raise (tally.largestCall, count);
            checkOutput (slice, outputs, verdict, tally, at);
        }
        position += n;
    }
}

// The output of channel 0 over `length` samples after a probe at the start: an impulse into an
// effect, middle C into an instrument.
std::vector<float> probe (Instance& in, Lane& lane, Random& random, int length, int impulseAt)
{
    std::vector<float> out;
    out.reserve ((size_t) length);
    here.call = -1;
    while ((int) out.size() < length)
    {
        int n = std::min (random.between (1, in.maxBlock), length - (int) out.size());
        if (out.empty())
            n = std::min (std::max (n, impulseAt + 1), in.maxBlock);
        juce::AudioBuffer<float> audio (lane.audio.getArrayOfWritePointers(), in.channels, n);
        audio.clear();
        lane.midi.clear();
        if (out.empty())
        {
            if (in.instrument)
            {
                // Bend and pedal are performance state that outlives a state restore and a
                // re-prepare: centre and lift them so every probe plays the same note.
                for (int ch = 1; ch <= 16; ++ch)
                {
                    lane.midi.addEvent (juce::MidiMessage::pitchWheel (ch, 8192), 0);
                    lane.midi.addEvent (juce::MidiMessage::controllerEvent (ch, 64, 0), 0);
                }
                lane.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            }
            else if (impulseAt < n)
                for (int ch = 0; ch < in.plugin->getTotalNumInputChannels(); ++ch)
                    audio.setSample (ch, impulseAt, 0.5f);
        }
        process (in, audio, lane.midi, [&] { return "the latency probe, " + describe (where.round, in.number, -1, (juce::int64) out.size(), (int) in.rate, in.maxBlock); });
        out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + n);
    }
    return out;
}

// The delay (in host samples) at which the instrument's output best matches the reference sound,
// the engine's own output at 44100 Hz: normalised correlation over the first 3000 engine samples.
int bestMatch (const std::vector<float>& out, const std::vector<float>& reference, double rate, int from, int to)
{
    const int span = (int) (3000.0 * rate / 44100.0);
    std::vector<float> expected ((size_t) span);
    for (int j = 0; j < span; ++j)
    {
        const double t = j * 44100.0 / rate;
        const int k = (int) t;
        const double f = t - k;
        expected[(size_t) j] = (float) ((1.0 - f) * reference[(size_t) k] + f * reference[(size_t) k + 1]);
    }
    int best = from;
    double bestScore = -2.0;
    for (int d = std::max (0, from); d <= to; ++d)
    {
        double product = 0.0, energy = 0.0;
        for (int j = 0; j < span && d + j < (int) out.size(); ++j)
        {
            product += out[(size_t) (d + j)] * expected[(size_t) j];
            energy += out[(size_t) (d + j)] * out[(size_t) (d + j)];
        }
        const double score = energy > 0.0 ? product / std::sqrt (energy) : -1.0;
        if (score > bestScore)
        {
            bestScore = score;
            best = d;
        }
    }
    return best;
}

// Runs `seconds` of silence through the instance in calls of random size.
void silence (Instance& in, Lane& lane, Random& random, double seconds)
{
    for (auto left = (juce::int64) std::ceil (seconds * in.rate); left > 0;)
    {
        const int n = (int) std::min<juce::int64> (left, random.between (1, in.maxBlock));
        juce::AudioBuffer<float> audio (lane.audio.getArrayOfWritePointers(), in.channels, n);
        audio.clear();
        lane.midi.clear();
        process (in, audio, lane.midi, [&] { return "the silence before the latency probe, " + describe (where.round, in.number, -1, -1, (int) in.rate, in.maxBlock); });
        left -= n;
    }
}

// Everything one parameter change of the state can reach: restoring a saved state.
void restore (Instance& in, const juce::MemoryBlock& state)
{
    in.plugin->setStateInformation (state.getData(), (int) state.getSize());
}

// The instance's current state with another preset's id: restoring it chooses that preset's sound
// while the parameters keep their values, which is how a host reaches the plug-in's presets.
juce::MemoryBlock stateWithPreset (Instance& in, const juce::String& id)
{
    std::unique_ptr<juce::XmlElement> wrapper;
    auto own = host::pluginStateXml (*in.plugin, &wrapper);
    juce::MemoryBlock result;
    if (own == nullptr)
        return result;
    own->setAttribute ("preset", id);
    juce::MemoryBlock ownState;
    juce::AudioProcessor::copyXmlToBinary (*own, ownState);
    if (wrapper == nullptr)
        return ownState;
    if (auto* component = wrapper->getChildByName ("IComponent"))
    {
        component->deleteAllTextElements();
        component->addTextElement (ownState.toBase64Encoding());
    }
    juce::AudioProcessor::copyXmlToBinary (*wrapper, result);
    return result;
}

std::vector<juce::String> presetIds (const juce::File& folder, bool instrument)
{
    std::vector<juce::String> ids;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "preset-*.json"))
    {
        const auto json = BoundedJson::readFile (file, nullptr);
        if (json.isObject() && json.hasProperty ("program") == instrument && json["id"].toString().isNotEmpty())
            ids.push_back (json["id"].toString());
    }
    std::sort (ids.begin(), ids.end());
    return ids;
}

juce::String parse (const juce::StringArray& args, const juce::File& presetFolder, Options& o)
{
    if (args.size() < 2)
        return "stress needs a bundle";
    o.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    o.presets = presetFolder;
    for (int i = 2; i < args.size(); ++i)
    {
        const auto& flag = args[i];
        if (flag == "--oversized-calls")
        {
            o.oversizedCalls = true;
            continue;
        }
        if (i + 1 >= args.size())
            return "option " + flag + " needs a value";
        const auto value = args[++i];
        if (flag == "--seconds")
        {
            o.seconds = value.getDoubleValue();
            if (! value.containsOnly ("0123456789.") || o.seconds <= 0.0 || o.seconds > 86400.0)
                return "--seconds must be a duration between 0 and 86400";
        }
        else if (flag == "--rounds")
        {
            if (value.isEmpty() || value.length() > 6 || ! value.containsOnly ("0123456789") || value.getIntValue() < 1)
                return "--rounds must be a whole number from 1 to 999999";
            o.rounds = value.getIntValue();
        }
        else if (flag == "--seed")
        {
            if (value.isEmpty() || value.length() > 19 || ! value.containsOnly ("0123456789"))
                return "--seed must be a whole number below 10^19";
            o.seed = (std::uint64_t) value.getLargeIntValue();
        }
        else if (flag == "--presets")
            o.presets = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else
            return "unknown option '" + flag + "'";
    }
    return {};
}

// Loads an instance and gives it the settings at which its chain only delays the sound: no crush,
// no reverb, no stream, unity gains and, in the instrument, the fastest attack.
std::unique_ptr<Instance> start (const Options& o, int number, juce::String& error)
{
    auto in = std::make_unique<Instance>();
    in->number = number;
    in->plugin = host::load (o.bundle, 44100.0, 512, error);
    if (in->plugin == nullptr)
        return nullptr;
    in->instrument = in->plugin->acceptsMidi();
    in->lv2 = host::isLv2Bundle (o.bundle);
    in->channels = std::max ({ in->plugin->getTotalNumInputChannels(), in->plugin->getTotalNumOutputChannels(), 1 });
    in->plugin->prepareToPlay (44100.0, 512);
    in->parameters = host::ownParameters (*in->plugin);

    // Gains stay where a chain at its loudest still has 6 dB of headroom to the +12 dBFS ceiling.
    const std::map<juce::String, juce::String> gainCeilings { { "inputGain", "6" }, { "outputGain", "0" }, { "volume", "0" } };
    const std::map<juce::String, juce::String> neutral {
        { "crushMacro", "0" }, { "crushBits", "24" }, { "crushRate", "44100" }, { "crushTone", "0" }, { "crushDrive", "0" },
        { "crushMix", "100" }, { "reverbMix", "0" }, { "inputGain", "0" }, { "outputGain", "0" }, { "volume", "0" }, { "attack", "0" },
    };
    for (auto& p : in->parameters)
    {
        float ceiling = 1.0f;
        if (auto it = gainCeilings.find (p.id); it != gainCeilings.end())
            ceiling = juce::jlimit (0.0f, 1.0f, p.parameter->getValueForText (it->second));
        in->ceilings.push_back (ceiling);
        if (auto it = neutral.find (p.id); it != neutral.end())
            p.parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, p.parameter->getValueForText (it->second)));
        if (p.id == "crushAdpcm" || p.id == "xaStream")
            p.parameter->setValueNotifyingHost (0.0f);
        if (p.id == "reverbMode")
            in->reverbMode = p;
    }
    host::settle (*in->plugin, 512);
    return in;
}

// Runs the output down after notes stop (all sound off, pedal up) or the input falls silent,
// until it stays below -90 dBFS for 0.1 s; fails when that takes longer than the tail the
// plug-in reports plus a second. Modes whose tail is longer than a minute are not waited for.
void checkTail (Instance& in, Lane& lane, Random& random, int round, Verdict& verdict, Tally& tally)
{
    if (in.reverbMode.parameter != nullptr)
    {
        const int modes = std::max (2, in.reverbMode.parameter->getNumSteps());
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            in.reverbMode.parameter->setValue ((float) random.between (0, modes - 1) / (float) (modes - 1));
            juce::AudioBuffer<float> audio (lane.audio.getArrayOfWritePointers(), in.channels, 1);
            lane.midi.clear();
            audio.clear();
            process (in, audio, lane.midi, [&] { return "the tail, " + describe (round, in.number, -1, -1, (int) in.rate, in.maxBlock); });
            if (in.plugin->getTailLengthSeconds() <= 60.0)
                break;
        }
    }
    // LV2 has no way to report a tail: there the longest one waited for is the limit.
    const double tail = in.lv2 ? 60.0 : in.plugin->getTailLengthSeconds();
    if (tail > 60.0)
        return;

    const auto limit = (juce::int64) std::ceil ((tail + 1.0) * in.rate) + in.plugin->getLatencySamples();
    const auto needed = (juce::int64) std::ceil (quietSpan * in.rate);
    juce::int64 done = 0, quietSince = 0;
    while (done - quietSince < needed)
    {
        if (done > limit)
        {
            verdict.fail ("tails", "still above -90 dBFS " + juce::String (done / in.rate, 2) + " s after the notes and input stopped (tail "
                                       + juce::String (tail, 1) + " s) at " + describe (round, 0, -1, -1, (int) in.rate, in.maxBlock));
            return;
        }
        const int n = random.between (1, in.maxBlock);
        juce::AudioBuffer<float> audio (lane.audio.getArrayOfWritePointers(), in.channels, n);
        audio.clear();
        lane.midi.clear();
        if (done == 0 && in.instrument)
            for (int ch = 1; ch <= 16; ++ch)
            {
                lane.midi.addEvent (juce::MidiMessage::controllerEvent (ch, 64, 0), 0);
                lane.midi.addEvent (juce::MidiMessage::allSoundOff (ch), 0);
                lane.midi.addEvent (juce::MidiMessage::allNotesOff (ch), 0);
            }
        process (in, audio, lane.midi, [&] { return "the tail, " + describe (round, in.number, -1, done, (int) in.rate, in.maxBlock); });
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < in.plugin->getTotalNumOutputChannels(); ++ch)
                if (std::abs (audio.getSample (ch, i)) >= quiet)
                    quietSince = done + i + 1;
        done += n;
    }
    ++tally.tails;
    tally.longestTail = std::max (tally.longestTail, quietSince / in.rate);
}
} // namespace

int run (const juce::StringArray& args, const juce::File& presetFolder)
{
    Options o;
    if (const auto error = parse (args, presetFolder, o); error.isNotEmpty())
    {
        std::fprintf (stderr, "korvel-render: error: %s\n", error.toRawUTF8());
        return 2;
    }
    where.seed = o.seed;

    juce::String error;
    auto a = start (o, 1, error);
    auto b = a != nullptr ? start (o, 2, error) : nullptr;
    if (b == nullptr)
    {
        std::fprintf (stderr, "korvel-render: error: %s\n", error.toRawUTF8());
        return 2;
    }
    catchCrashes();

    juce::String allocationNote;
    const bool countAllocations = allocations::countingBuilt() && allocations::bundleUsesHostAllocator (o.bundle, allocationNote);
    if (! allocations::countingBuilt())
        allocationNote = "this build's allocator belongs to a sanitizer";

    Verdict verdict;
    Tally tally;
    for (auto* in : { a.get(), b.get() })
    {
        in->verdict = &verdict;
        in->tally = &tally;
        in->countAllocations = countAllocations;
        in->oversizedCalls = o.oversizedCalls;
    }
    const auto ids = presetIds (o.presets, a->instrument);
    juce::MemoryBlock neutralState;
    a->plugin->getStateInformation (neutralState);

    Lane laneA (a->channels), laneB (b->channels);

    // The first calls of a storm grow the hosting's event lists and the wrapper's MIDI buffer to the
    // largest size they will need; the run counts allocations from then on.
    for (auto* in : { a.get(), b.get() })
    {
        Random random (o.seed, 0, 8);
        in->prepare (44100.0, largestBlock);
        auto& lane = in == a.get() ? laneA : laneB;
        for (int i = 0; i < 8; ++i)
        {
            lane.midi.clear();
            if (in->instrument)
                for (int ch = 1; ch <= 16; ++ch)
                    for (int key = 0; key < 128; ++key)
                        lane.midi.addEvent (juce::MidiMessage::noteOn (ch, key, (juce::uint8) (1 + i)), key);
            juce::AudioBuffer<float> audio (lane.audio.getArrayOfWritePointers(), in->channels, largestBlock);
            audio.clear();
            in->plugin->processBlock (audio, lane.midi);
        }
    }

    // The instrument's own sound at 44100 Hz, where nothing is resampled: the reference its delay
    // at other rates is measured against.
    std::vector<float> reference;
    int reportedAt44100 = 0, noteOnset = 0;
    if (a->instrument)
    {
        Random random (o.seed, 0, 9);
        a->prepare (44100.0, 512);
        silence (*a, laneA, random, 0.5);
        reportedAt44100 = a->plugin->getLatencySamples();
        const auto out = probe (*a, laneA, random, reportedAt44100 + 4000, 0);
        reference.assign (out.begin() + reportedAt44100, out.end());
        // An instrument has no input to send an impulse through: here its delay is bounded from
        // below (no sound before the reported latency), and every other rate is measured against
        // this sound. How long after the latency the note becomes audible is the tone's own onset.
        noteOnset = (int) (std::find_if (out.begin(), out.end(), [] (float v) { return v != 0.0f; }) - out.begin());
        if (noteOnset < reportedAt44100)
            verdict.fail ("latency", "the first note sounds at sample " + juce::String (noteOnset) + ", before the latency reported at 44100 Hz ("
                                         + juce::String (reportedAt44100) + ")");
    }

    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(); };

    std::uint64_t digest = 0;
    const auto more = [&] (int round) { return o.rounds > 0 ? round < o.rounds : (round == 0 || elapsed() < o.seconds); };
    for (int round = 0; ! verdict.failed && more (round); ++round)
    {
        Random random (o.seed, (std::uint64_t) round, 0);
        Random choosing (o.seed, (std::uint64_t) round, 6);
        const auto pickRate = [&] { return random.chance (0.7) ? commonRates[random.between (0, (int) std::size (commonRates) - 1)] : random.between (8000, 384000); };
        const auto pickBlock = [&] { return random.chance (0.3) ? largestBlock : random.between (1, largestBlock); };
        const int rate = pickRate(), maxBlock = pickBlock();
        where.round = round;
        tally.rates.insert (rate);
        ++tally.rounds;

        // Latency: the delay of an impulse (or of the instrument's note) after a re-prepare.
        restore (*a, neutralState);
        a->prepare (rate, maxBlock);
        host::settle (*a->plugin, 1);
        a->prepare (rate, maxBlock);
        const int reported = a->plugin->getLatencySamples();
        {
            Random probing (o.seed, (std::uint64_t) round, 3);
            // JUCE's LV2 hosting creates the plug-in anew for a new rate and hands it the restored
            // values in the first call, from which they glide: half a second of silence lets them
            // arrive before anything is measured.
            silence (*a, laneA, probing, 0.5);
            int measured = 0;
            if (a->instrument)
            {
                const int length = reported + noteSearch + (int) (3000.0 * rate / 44100.0) + 2;
                measured = bestMatch (probe (*a, laneA, probing, length, 0), reference, rate, reported - noteSearch, reported + noteSearch);
            }
            else
            {
                const int at = probing.between (0, std::min (64, maxBlock - 1));
                const auto out = probe (*a, laneA, probing, at + reported + impulseSearch + 1, at);
                measured = (int) (std::max_element (out.begin(), out.end(), [] (float x, float y) { return std::abs (x) < std::abs (y); }) - out.begin()) - at;
            }
            ++tally.latencyChecks;
            tally.worstLatencyError = std::max (tally.worstLatencyError, std::abs (measured - reported));
            if (std::abs (measured - reported) > (rate == 44100 ? 0 : 1))
                verdict.fail ("latency", "reported " + juce::String (reported) + " samples, measured "
                                             + (a->instrument && std::abs (measured - reported) >= noteSearch ? "beyond " + juce::String (measured) : juce::String (measured))
                                             + " at " + describe (round, 1, -1, -1, rate, maxBlock));
        }
        if (verdict.failed)
            break;

        // Audio on one thread (two instances on two threads every other round) while the message
        // thread chooses presets and another thread saves the state.
        const bool both = round % 2 == 1;
        if (both)
        {
            b->prepare (pickRate(), pickBlock());
            tally.rates.insert ((int) b->rate);
            ++tally.twoInstanceRounds;
        }
        const int calls = random.between (40, 160);
        std::atomic<int> running { both ? 2 : 1 };
        std::atomic<bool> saving { true };
        Random callsA (o.seed, (std::uint64_t) round, 1), callsB (o.seed, (std::uint64_t) round, 2);
        std::thread audioA ([&] {
            runCalls (*a, laneA, callsA, round, calls, verdict, tally);
            --running;
        });
        std::thread audioB ([&] {
            if (both)
            {
                runCalls (*b, laneB, callsB, round, calls, verdict, tally);
                --running;
            }
        });
        std::thread saver ([&, r = Random (o.seed, (std::uint64_t) round, 4)]() mutable {
            while (running > 0)
            {
                juce::MemoryBlock state;
                a->plugin->getStateInformation (state);
                ++tally.statesSaved;
                std::this_thread::sleep_for (std::chrono::milliseconds (r.between (1, 15)));
            }
            saving = false;
        });
        while (running > 0 || saving)
        {
            // How many presets fit into a round depends on the machine; which ones come in turn
            // does not.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (choosing.between (2, 40));
            if (running > 0 && ! ids.empty())
            {
                const auto state = stateWithPreset (*a, ids[(size_t) choosing.between (0, (int) ids.size() - 1)]);
                restore (*a, state);
                ++tally.presetsChosen;
            }
        }
        audioA.join();
        audioB.join();
        saver.join();
        if (verdict.failed)
            break;
        digest = Random::mix (digest ^ random.digest);
        digest = Random::mix (digest ^ callsA.digest);
        digest = Random::mix (digest ^ (both ? callsB.digest : 0));

        Random tailing (o.seed, (std::uint64_t) round, 5);
        checkTail (*a, laneA, tailing, round, verdict, tally);
    }
    const double seconds = elapsed();

    a->plugin->releaseResources();
    b->plugin->releaseResources();
    releaseCrashHandlers();

    const auto desc = a->plugin->getPluginDescription();
    std::printf ("stress: %s (%s), seed %llu, %.1f s: %d rounds, %lld calls of %d..%d samples (%lld larger than prepared), %.1f M samples\n",
                 desc.name.toRawUTF8(), desc.pluginFormatName.toRawUTF8(), (unsigned long long) o.seed, seconds, tally.rounds,
                 (long long) tally.calls.load(), std::min (tally.smallestCall.load(), tally.largestCall.load()), tally.largestCall.load(),
                 (long long) tally.oversized.load(), (double) tally.samples.load() / 1.0e6);
    juce::StringArray rates;
    for (int r : tally.rates)
        rates.add (juce::String (r));
    std::printf ("rates: %s Hz\n", rates.joinIntoString (" ").toRawUTF8());
    std::printf ("choices: digest %016llx over %d rounds (the same seed and rounds give the same digest)\n", (unsigned long long) digest,
                 tally.rounds);
    std::printf ("threads: %lld states saved and %lld presets chosen while audio ran, %d rounds with two instances on two threads\n",
                 (long long) tally.statesSaved.load(), (long long) tally.presetsChosen.load(), tally.twoInstanceRounds);
    if (a->instrument)
        std::printf ("storms: %lld (panic, all-notes-off bursts, 128-note chords)\n", (long long) tally.storms.load());

    const auto line = [&] (const char* check, const juce::String& passed) {
        if (verdict.failed && verdict.check == check)
            std::printf ("check %s: FAIL %s\n", check, verdict.detail.toRawUTF8());
        else
            std::printf ("check %s: %s\n", check, passed.toRawUTF8());
    };
    line ("crash", "pass");
    line ("finite", "pass");
    line ("peak", "pass (highest " + juce::String (juce::Decibels::gainToDecibels (tally.peak.load(), -200.0f), 1) + " dBFS)");
    if (countAllocations)
    {
        line ("allocation", "pass (none by the plug-in's code in " + juce::String (tally.calls.load()) + " calls)");
        if (tally.wrapperAllocations > 0)
            std::printf ("framework: %lld allocations on the audio threads outside the plug-in's code, in %s\n",
                         (long long) tally.wrapperAllocations, tally.wrapperFunctions.joinIntoString ("; ").toRawUTF8());
    }
    else
        std::printf ("check allocation: not available for this bundle (%s)\n", allocationNote.toRawUTF8());
    line ("tails", "pass (" + juce::String (tally.tails) + " ended, longest " + juce::String (tally.longestTail, 2) + " s)");
    line ("latency", "pass (" + juce::String (tally.latencyChecks) + " rates, largest difference " + juce::String (tally.worstLatencyError) + " sample"
                         + (a->instrument ? ", the note sounds " + juce::String (noteOnset - reportedAt44100) + " samples after the latency at 44100 Hz)" : juce::String (")")));
    std::printf ("result: %s\n", verdict.failed ? "FAIL" : "pass");
    return verdict.failed ? 1 : 0;
}
} // namespace korvel::stress
