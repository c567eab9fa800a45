// libFuzzer target: loads arbitrary bytes as a sample bank and plays every block it accepts.
#include "dsp/Adpcm.h"
#include "dsp/SampleBank.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    plexa::SampleBank bank;
    if (!bank.load(data, size))
        return 0;

    std::int16_t out[plexa::adpcm::samplesPerBlock];
    for (const plexa::Sample& sample : bank.samples)
    {
        // Every accepted sample's blocks must lie inside the given bytes.
        const std::size_t blockBytes = static_cast<std::size_t>(sample.blockCount) * plexa::adpcm::bytesPerBlock;
        if (sample.blockCount < 1 || sample.data < data || blockBytes > size
            || static_cast<std::size_t>(sample.data - data) > size - blockBytes)
            __builtin_trap();
        if (sample.loopBlock < -1 || sample.loopBlock >= sample.blockCount)
            __builtin_trap();

        plexa::adpcm::History history;
        for (int i = 0; i < sample.blockCount; ++i)
            plexa::adpcm::decodeBlock(sample.data + static_cast<std::size_t>(i) * plexa::adpcm::bytesPerBlock, out,
                                      history);
    }
    return 0;
}
