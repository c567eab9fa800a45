// Listening and viewing aids for the bank: WAV files of the decoded samples and one PNG per
// family with each member's waveform and spectrogram.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bankgen
{

struct PreviewSample
{
    std::string name;
    std::string family;
    int sampleRate = 22050;
    const std::vector<std::int16_t>* decoded = nullptr;
};

// Writes DIR/NAME.wav for every sample and DIR/family-FAMILY.png for every family. Returns
// false when a file cannot be written.
bool writePreviews(const std::string& directory, const std::vector<PreviewSample>& samples);

} // namespace bankgen
