// Feeds arbitrary text to the preset reader as both plug-ins would read a user's preset file.
#include "dsp/Adpcm.h"
#include "dsp/SampleBank.h"
#include "presets/BoundedJson.h"
#include "presets/PresetFormat.h"

namespace
{
// A small bank so that preset tones can name real samples.
const plexa::SampleBank& bank()
{
    static std::vector<std::uint8_t> bytes;
    static plexa::SampleBank instance;
    if (bytes.empty())
    {
        std::vector<std::int16_t> pcm (280);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = (std::int16_t) ((int) (i * 97) % 20000 - 10000);
        std::vector<plexa::BankEntry> entries (2);
        entries[0].name = "air-c4";
        entries[1].name = "shimmer-c5";
        for (auto& e : entries)
            e.encoded = plexa::adpcm::encodeSample (pcm.data(), (int) pcm.size(), 56);
        bytes = plexa::writeBank (entries);
        instance.load (bytes.data(), bytes.size());
    }
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) std::min<size_t> (size, 1 << 16));
    const auto json = BoundedJson::parse (text);
    for (bool instrument : { true, false })
        for (const auto* b : { &bank(), static_cast<const plexa::SampleBank*> (nullptr) })
        {
            Preset preset;
            juce::String error;
            if (PresetFormat::parse (json, instrument, b, preset, error))
                (void) PresetFormat::toJson (preset);
        }
    return 0;
}
