// The hand-over of preset runtimes from the message thread to the audio thread. The message
// thread publishes each new runtime, immutable from then on; the audio thread claims the newest
// at the start of a block without locking or allocating; the message thread frees a runtime
// once it is neither published nor held by the audio thread.
#pragma once

#include "presets/Preset.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

class PresetHandover
{
public:
    // Message thread: makes `runtime` the one the audio thread claims next, then frees what it can.
    void publish (std::unique_ptr<PresetRuntime> runtime)
    {
        const auto* newest = runtime.get();
        runtimes.push_back (std::move (runtime));
        published.exchange (newest);
        retire();
    }

    // Message thread: frees every runtime that is neither published nor held by the audio thread.
    void retire()
    {
        // The audio thread re-reads the published pointer after claiming, so it never keeps one
        // it claimed after this read.
        const auto* publishedNow = published.load();
        const auto* claimedNow = claimed.load();
        runtimes.erase (std::remove_if (runtimes.begin(), runtimes.end(),
                                        [&] (const auto& r) { return r.get() != publishedNow && r.get() != claimedNow; }),
                        runtimes.end());
    }

    // Audio thread: the runtime to use for this block (may be null); it stays alive until the next claim.
    const PresetRuntime* claim()
    {
        const auto* runtime = published.load();
        for (;;)
        {
            claimed.exchange (runtime);
            const auto* again = published.load();
            if (again == runtime)
                return runtime;
            runtime = again;
        }
    }

    // A read-only view: the runtime published last, the one the audio thread claimed last, and
    // (message thread only) every runtime still kept.
    const PresetRuntime* getPublished() const { return published.load(); }
    const PresetRuntime* getClaimed() const { return claimed.load(); }
    std::vector<const PresetRuntime*> getKept() const
    {
        std::vector<const PresetRuntime*> kept;
        for (const auto& r : runtimes)
            kept.push_back (r.get());
        return kept;
    }

private:
    std::vector<std::unique_ptr<PresetRuntime>> runtimes;
    std::atomic<const PresetRuntime*> published { nullptr };
    std::atomic<const PresetRuntime*> claimed { nullptr };
};
