// korvel-bankgen: synthesises every sample of the instrument's bank, encodes it to console
// ADPCM and writes the bank file, with a report and optional previews.
//
//   korvel-bankgen --out FILE [--preview DIR]
//
// The output is the same byte for byte on every run: all noise comes from generators seeded
// by the sample's name, and the threads only decide who computes which sample.

#include "dsp/Adpcm.h"
#include "dsp/SampleBank.h"
#include "tools/bankgen/PitchMeter.h"
#include "tools/bankgen/Preview.h"
#include "tools/bankgen/Recipes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace bankgen;

// The result of building one named sample: the bank entry with its encoded data, plus the values
// printed for it in the report.
struct Built
{
    plexa::BankEntry entry;
    // PCM decoded back from entry.encoded. Peaks, pitch and previews are all measured on what a
    // player will hear rather than on the coder's input.
    std::vector<std::int16_t> decoded;
    // Loop start in samples as the recipe gave it, -1 for a one-shot.
    int loopStart = -1;
    // Decoded peak in dBFS; a silent sample floors at 20·log10(1/32768), about -90.3.
    double peakDb = 0;
    bool pitched = false;
    // Signed pitch error in cents, or 9999 when no fundamental was measured.
    double pitchErrorCents = 0;
    bool known = false; // a recipe made the sample
};

// The jump a player makes from the loop's last sample to the decoded loop start (the decoder
// keeps its history) steps no further than the loop's last block does.
bool seamIsSmooth(const plexa::adpcm::EncodedSample& e, const std::vector<std::int16_t>& decoded)
{
    // Without a loop there is no seam to check.
    if (e.loopBlock < 0)
        return true;
    // Decoding every block through one history leaves it in the state a player reaches at the end
    // of the sample. Decoding the loop block again with that history then gives the first sample
    // actually heard after the jump.
    plexa::adpcm::History history;
    std::int16_t block[plexa::adpcm::samplesPerBlock];
    for (int i = 0; i < e.blockCount; ++i)
        plexa::adpcm::decodeBlock(e.data.data() + i * plexa::adpcm::bytesPerBlock, block, history);
    plexa::adpcm::decodeBlock(e.data.data() + e.loopBlock * plexa::adpcm::bytesPerBlock, block, history);
    // end is the decoded length; loopStart is the loop block index times the block size.
    const std::size_t end = decoded.size(), loopStart = std::size_t(e.loopBlock) * plexa::adpcm::samplesPerBlock;
    int largest = 0;
    // The reference step is the largest difference between neighbours in the final block. It
    // starts no earlier than one past the loop start, so the loop's first sample is never compared
    // with the sample before it.
    for (std::size_t i = std::max(loopStart + 1, end - plexa::adpcm::samplesPerBlock); i < end; ++i)
        largest = std::max(largest, std::abs(decoded[i] - decoded[i - 1]));
    // Both the step into the re-decoded start and the step back to the first-pass start must stay
    // within that reference.
    return std::abs(block[0] - decoded[end - 1]) <= largest
           && std::abs(decoded[loopStart] - decoded[end - 1]) <= largest;
}

constexpr double targetPeak = 0.86;      // about -1.3 dBFS before coding
constexpr double ceilingPeak = 31600.0;  // decoded peaks above this (-0.32 dBFS) are turned down

// Renders the recipe and trims one-shots. It then searches for a gain at which the ADPCM round
// trip stays under the ceiling and, for loops, neither falls back nor leaves a rough seam. Last,
// it measures the decoded pitch. An unknown name returns a default Built with known false.
Built build(const std::string& name)
{
    std::optional<RenderedSample> rendered = renderSample(name);
    if (!rendered)
        return {}; // unknown: main reports it
    RenderedSample& s = *rendered;
    if (s.loopStart < 0)
    {
        // Cut where the rest stays 54 dB under the peak, then fade what is left of the tail.
        const float floor = static_cast<float>(peakOf(s.pcm) * 0.002);
        // Walks back from the end while samples stay under the floor; the resize keeps at least 28
        // samples even when nearly everything is quiet.
        std::size_t end = s.pcm.size();
        while (end > 1 && std::abs(s.pcm[end - 1]) < floor)
            --end;
        s.pcm.resize(std::max<std::size_t>(end, 28));
        const double seconds = double(s.pcm.size()) / s.sampleRate;
        // The fade covers a fifth of the kept length, capped at 0.3 s: a 1 s sample fades over 0.2
        // s, a 2 s one over 0.3 s.
        fadeOutTail(s.pcm, s.sampleRate, std::min(0.3, 0.2 * seconds));
    }
    const int length = static_cast<int>(s.pcm.size());
    // The 1e-9 floor keeps the first gain finite for an all-zero render.
    const double rawPeak = std::max(1e-9, peakOf(s.pcm));

    Built b;
    b.loopStart = s.loopStart;
    // The first gain maps the float peak to 0.86 of full scale: a raw peak of 0.5 gives
    // 0.86·32767/0.5 ≈ 56359.
    double gain = targetPeak * 32767.0 / rawPeak;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(length));
    // At most 12 attempts are made; if none succeeds, the last encoding is kept as it stands.
    for (int attempt = 0; attempt < 12; ++attempt)
    {
        // Each attempt requantises from the float source rather than rescaling the previous int16
        // data, so rounding does not pile up. Values past the int16 range are clamped.
        for (int i = 0; i < length; ++i)
            pcm[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
                std::clamp(std::lround(s.pcm[static_cast<std::size_t>(i)] * gain), -32768L, 32767L));
        b.entry.encoded = plexa::adpcm::encodeSample(pcm.data(), length, s.loopStart);
        b.decoded = plexa::adpcm::decodeSample(b.entry.encoded.data.data(), b.entry.encoded.blockCount);
        int peak = 0;
        for (std::int16_t x : b.decoded)
            peak = std::max(peak, std::abs(int(x)));
        b.peakDb = 20 * std::log10(std::max(1, peak) / 32768.0);
        // An overshoot is handled first by rescaling toward the target: a decoded peak of 32000
        // multiplies the gain by 28179.6/32000 ≈ 0.881. Only when the peak is fine does a fallback
        // or a rough seam trigger the 1.5% cut.
        if (peak > ceilingPeak)
            gain *= targetPeak * 32767.0 / peak;
        else if (b.entry.encoded.loopFallback || !seamIsSmooth(b.entry.encoded, b.decoded))
            gain *= 0.985; // another level takes the coder down another path round the loop
        else
            break;
    }
    b.entry.name = name;
    b.known = true;
    b.entry.sampleRate = s.sampleRate;
    b.entry.rootKey = s.rootKey;
    // The tune is rounded to three decimals, for example 12.34567 becomes 12.346, and the pitch
    // check below uses this stored value.
    b.entry.tune = static_cast<float>(std::round(s.tune * 1000.0) / 1000.0);
    b.pitched = s.pitched;
    if (s.pitched)
    {
        // Pitch heard at the root key = recorded fundamental x 2^(tune / 1200), so the
        // recording should hold noteHz(root) x 2^(-tune / 1200).
        const double expected = noteHz(s.rootKey) * std::pow(2.0, -double(b.entry.tune) / 1200.0);
        const int total = static_cast<int>(b.decoded.size());
        // The measurement skips the attack. A loop is measured from its start to the end. A
        // one-shot starts at the lesser of a quarter of its length and 0.15 s and runs at most 0.6
        // s: 64000 samples at 32000 Hz give start 4800 and 19200 samples.
        int start = s.loopStart >= 0 ? s.loopStart : std::min(total / 4, static_cast<int>(0.15 * s.sampleRate));
        int stretch = total - start;
        if (s.loopStart < 0)
            stretch = std::min(stretch, static_cast<int>(0.6 * s.sampleRate));
        const double measured = measureFundamental(b.decoded.data(), start, stretch, s.sampleRate, expected, s.loopStart >= 0);
        // The error is 1200·log2(measured/expected), so 442 Hz against 440 Hz is about +7.85
        // cents. A non-positive measurement is recorded as 9999 so that it tops the worst-pitch
        // report.
        b.pitchErrorCents = measured > 0 ? 1200.0 * std::log2(measured / expected) : 9999.0;
    }
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    std::string outPath, previewDir;
    // Arguments are read as flag and value pairs: an unknown flag is skipped together with its
    // value, and a final unpaired argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--out") == 0)
            outPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--preview") == 0)
            previewDir = argv[i + 1];
    }
    // Exit status 2 means there is nothing to do; the later exits with 1 mean a missing recipe or
    // a failed write.
    if (outPath.empty() && previewDir.empty())
    {
        std::fprintf(stderr, "usage: korvel-bankgen --out FILE [--preview DIR]\n");
        return 2;
    }

    const std::vector<std::string>& names = bankNames();
    // Results go to slots indexed like names, so the report and the bank keep bankNames order
    // however the threads split the work.
    std::vector<Built> built(names.size());
    std::atomic<std::size_t> nextIndex { 0 };
    auto worker = [&] {
        // Each atomic increment hands out a distinct index, so no two threads write the same slot
        // and every index below the count is built once.
        for (std::size_t i = nextIndex++; i < names.size(); i = nextIndex++)
            built[i] = build(names[i]);
    };
    // hardware_concurrency returns 0 when it cannot tell, which gives one thread. Otherwise there
    // are at most two, counting the calling thread, which also runs worker.
    const unsigned threadCount = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < threadCount; ++t)
        threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads)
        t.join();

    // Any name that no recipe made aborts the run before anything is written.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!built[i].known)
        {
            std::fprintf(stderr, "korvel-bankgen: no recipe makes the sample \"%s\"\n", names[i].c_str());
            return 1;
        }

    std::vector<plexa::BankEntry> entries;
    int loops = 0, fallbacks = 0, pitchedCount = 0;
    long long blocks = 0;
    // lowPeak starts at 0 and highPeak at -100, which works because every peakDb lies between
    // about -90.3 and 0.
    double worstPitch = 0, lowPeak = 0, highPeak = -100;
    std::string worstPitchName;
    for (const Built& b : built)
    {
        const plexa::adpcm::EncodedSample& e = b.entry.encoded;
        char loop[64];
        // A loop is shown as start plus length, where the length is the encoded block count times
        // the block size minus the loop start.
        if (e.loopBlock >= 0)
            std::snprintf(loop, sizeof loop, "loop %6d+%-6d%s", b.loopStart,
                          e.blockCount * plexa::adpcm::samplesPerBlock - b.loopStart, e.loopFallback ? " FALLBACK" : "");
        else
            std::snprintf(loop, sizeof loop, "one-shot %6d", e.blockCount * plexa::adpcm::samplesPerBlock);
        char pitch[32] = "-";
        if (b.pitched)
            std::snprintf(pitch, sizeof pitch, "%+.2f c", b.pitchErrorCents);
        std::printf("%-30s %5d Hz  root %3d  tune %+9.3f  %-26s  peak %6.2f dBFS  pitch %s\n", b.entry.name.c_str(),
                    b.entry.sampleRate, b.entry.rootKey, double(b.entry.tune), loop, b.peakDb, pitch);
        loops += e.loopBlock >= 0;
        fallbacks += e.loopFallback;
        blocks += e.blockCount;
        if (b.pitched)
        {
            ++pitchedCount;
            if (std::abs(b.pitchErrorCents) > std::abs(worstPitch))
            {
                worstPitch = b.pitchErrorCents;
                worstPitchName = b.entry.name;
            }
        }
        lowPeak = std::min(lowPeak, b.peakDb);
        highPeak = std::max(highPeak, b.peakDb);
        entries.push_back(b.entry);
    }
    // The bank is serialised once and serves both the byte total in the report and the output
    // file.
    const std::vector<std::uint8_t> bank = plexa::writeBank(entries);
    std::printf("total: %zu samples, %lld blocks, %zu bytes; %d loops (%d fallbacks), %zu one-shots; "
                "pitch error max %+.2f cents (%s) over %d pitched; peaks %.2f .. %.2f dBFS\n",
                entries.size(), blocks, bank.size(), loops, fallbacks, entries.size() - loops, worstPitch,
                worstPitchName.c_str(), pitchedCount, lowPeak, highPeak);

    if (!outPath.empty())
    {
        FILE* f = std::fopen(outPath.c_str(), "wb");
        // A short write counts as a failure, just like a failed open.
        if (!f || std::fwrite(bank.data(), 1, bank.size(), f) != bank.size())
        {
            std::fprintf(stderr, "korvel-bankgen: cannot write %s\n", outPath.c_str());
            if (f)
                std::fclose(f);
            return 1;
        }
        std::fclose(f);
    }
    if (!previewDir.empty())
    {
        std::vector<PreviewSample> previews;
        // Each preview points at its Built's decoded vector, which stays alive and unchanged until
        // writePreviews returns.
        for (const Built& b : built)
            previews.push_back({ b.entry.name, familyOf(b.entry.name), b.entry.sampleRate, &b.decoded });
        if (!writePreviews(previewDir, previews))
        {
            std::fprintf(stderr, "korvel-bankgen: cannot write previews to %s\n", previewDir.c_str());
            return 1;
        }
    }
    return 0;
}
