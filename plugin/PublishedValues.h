// What the audio thread publishes at the end of each block for the message thread: the output
// peak since the editor last took it, the number of sounding voices and the host's tempo and
// position. Each value is one atomic; the audio thread writes them, the editor and the mascot
// read them.
#pragma once

#include <atomic>

class PublishedValues
{
public:
    // The host's transport as last reported: its tempo (0 until it reports one), and while it
    // plays, the position in quarter notes it reported at `ppqTimeMs`
    // (juce::Time::getMillisecondCounterHiRes).
    struct HostPosition
    {
        double bpm = 0.0;
        double ppq = 0.0;
        double ppqTimeMs = 0.0;
        bool playing = false;
    };

    // Audio thread: raises the peak to `level` if it is higher.
    void raisePeak (float level)
    {
        for (float seen = peak.load(); level > seen && ! peak.compare_exchange_weak (seen, level);)
        {
        }
    }
    void setSoundingVoices (int count) { soundingVoices = count; }
    void setTempo (double bpm) { hostBpm = bpm; }
    void setPlayingPosition (double ppq, double timeMs)
    {
        hostPpq = ppq;
        hostPpqTimeMs = timeMs;
    }
    void setPlaying (bool playing) { hostPlaying = playing; }

    // Message thread: the highest peak since the last call, which starts the next one at 0.
    float takePeak() { return peak.exchange (0.0f); }
    // Message thread: voices sounding at the end of the last block (the effect has none).
    int getSoundingVoices() const { return soundingVoices.load(); }
    HostPosition getHostPosition() const
    {
        return { hostBpm.load(), hostPpq.load(), hostPpqTimeMs.load(), hostPlaying.load() };
    }

private:
    std::atomic<float> peak { 0.0f };
    std::atomic<int> soundingVoices { 0 };
    std::atomic<double> hostBpm { 0.0 };
    std::atomic<double> hostPpq { 0.0 };
    std::atomic<double> hostPpqTimeMs { 0.0 };
    std::atomic<bool> hostPlaying { false };
};
