// A bank of named ADPCM samples read from (and written to) the "PXBK" bank file format.
#pragma once

#include "dsp/Adpcm.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plexa
{

struct Sample
{
    std::string name;
    int sampleRate = 22050;             // Hz at which the sample plays at its root key
    int rootKey = 60;                   // MIDI key at which it plays unshifted
    float tune = 0.0f;                  // cents added to the pitch
    const std::uint8_t* data = nullptr; // first of blockCount 16-byte blocks, inside the loaded buffer
    int blockCount = 0;
    int loopBlock = -1;                 // -1 for a one-shot sample
};

// The samples of one bank file. The block data is not copied: the buffer given to load
// must outlive the bank.
class SampleBank
{
public:
    std::vector<Sample> samples;

    // Replaces the contents with the samples in size bytes at data. Returns false for a
    // malformed file; the samples read before the fault are left in place.
    bool load(const void* data, std::size_t size);

    // The sample at index, or null when index is out of range.
    const Sample* get(int index) const;

    // Index of the first sample named exactly name (byte for byte), or -1.
    int indexOf(const std::string& name) const;
};

// One sample as the bank writer takes it.
struct BankEntry
{
    std::string name;
    int sampleRate = 22050;
    int rootKey = 60;
    float tune = 0.0f; // cents; stored in thousandths of a cent
    adpcm::EncodedSample encoded;
};

// The bank file for entries, in order. Checks nothing: names longer than 65535 bytes or
// encoded data that is not 16 bytes per block give a file that does not load.
std::vector<std::uint8_t> writeBank(const std::vector<BankEntry>& entries);

} // namespace plexa
