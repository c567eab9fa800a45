// Counts heap allocations made on a thread while it asks for them to be counted. korvel-render
// replaces the C allocator for the whole process (forwarding to glibc's own), so a plug-in loaded
// from a bundle is counted too whenever its calls to malloc bind to the host executable's, which
// they do unless the bundle carries an allocator of its own or binds its symbols to itself.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace korvel::allocations
{
// False in builds where a sanitizer owns the allocator: nothing is counted there.
bool countingBuilt();

// Starts or stops counting the allocations of the calling thread.
void countOnThisThread (bool on);

// Allocations counted so far on the calling thread.
std::uint64_t countedOnThisThread();

// The functions that made the calling thread's counted allocations since the last call (up to
// 16 allocations are traced), named from the loaded objects' symbol tables.
juce::StringArray takeCallers();

// Whether the plug-in code in the bundle (its shared objects) takes its allocations from the
// host's allocator. When it cannot, `why` says so in a few words.
bool bundleUsesHostAllocator (const juce::File& bundle, juce::String& why);

// Counts the allocations of the calling thread for the lifetime of the object.
struct ScopedCount
{
    ScopedCount() { countOnThisThread (true); }
    ~ScopedCount() { countOnThisThread (false); }
};
} // namespace korvel::allocations
