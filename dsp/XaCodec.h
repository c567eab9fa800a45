// XaCodec: the CD-ROM XA ADPCM sound-unit coder of the console's disc streams (28 samples per
// unit, 4 or 8 bits) and the drive's zigzag interpolation from 37.8 kHz to 44.1 kHz.
#pragma once

#include <cstdint>

namespace plexa {

namespace xa {

inline constexpr int samplesPerUnit = 28;

// One sound unit, unpacked: filter 0..3, shift 0..12 (4 bits) or 0..8 (8 bits), and 28
// codes within -8..7 (4 bits) or -128..127 (8 bits).
struct Unit
{
    int filter = 0;
    int shift = 0;
    std::int8_t codes[samplesPerUnit] = {};
};

struct DecoderState
{
    int s1 = 0; // last decoded sample
    int s2 = 0; // the one before
};

// The CD-ROM XA prediction filters in units of 1/64, indexed by filter.
inline constexpr int positive[4] = { 0, 60, 115, 98 };
inline constexpr int negative[4] = { 0, 0, -52, -55 };

// The CD-ROM decoder's zigzag interpolation table: row i makes the i-th of seven 44.1 kHz
// samples from the 29 most recent 37.8 kHz samples, coefficient 0 on the newest. Each row
// sums to about 29700, a DC gain of about 0.906.
inline constexpr std::int16_t zigzag[7][29] = {
    { 0, 0, 0, 0, 0, -2, 10, -34, 65, -84, 52, 9, -266, 1024, -2680, 9036, 26516, -6016, 3021, -1571, 848, -365, 107, 10, -16, 17, -8, 3, -1 },
    { 0, 0, 0, -2, 0, 3, -19, 60, -75, 162, -227, 306, -67, -615, 3229, 29883, -4532, 2488, -1471, 882, -424, 166, -27, 5, 6, -8, 3, -1, 0 },
    { 0, 0, -1, 3, -2, -5, 31, -74, 179, -402, 689, -926, 1272, -1446, 31033, -1446, 1272, -926, 689, -402, 179, -74, 31, -5, -2, 3, -1, 0, 0 },
    { 0, -1, 3, -8, 6, 5, -27, 166, -424, 882, -1471, 2488, -4532, 29883, 3229, -615, -67, 306, -227, 162, -75, 60, -19, 3, 0, -2, 0, 0, 0 },
    { -1, 3, -8, 17, -16, 10, 107, -365, 848, -1571, 3021, -6016, 26516, 9036, -2680, 1024, -266, 9, 52, -84, 65, -34, 10, -1, 0, 1, 0, 0, 0 },
    { 2, -8, 16, -35, 43, 26, -235, 635, -1352, 2810, -5882, 21472, 15367, -4681, 2062, -839, 347, -68, -23, 70, -35, 17, -5, 0, 0, 0, 0, 0, 0 },
    { -5, 17, -35, 70, -23, -68, 347, -839, 2062, -4681, 15367, 21472, -5882, 2810, -1352, 635, -235, 26, 43, -35, 16, -8, 2, 0, 0, 0, 0, 0, 0 },
};

// Codes 28 samples with the filter and shift, out of every combination, of least squared
// error; ties go to the lower filter, then the lower shift. `state` is read, not changed.
Unit encodeUnit(const short* samples, int bitsPerSample, const DecoderState& state);

// encodeUnit for two streams' units at once (units[t] from samples[t] and states[t]), with the
// same results; their searches share one pass.
void encodeUnits(const short* const (&samples)[2], int bitsPerSample, const DecoderState (&states)[2], Unit (&units)[2]);

// Decodes 28 samples into out and advances state. Any bitsPerSample other than 8 means 4; a
// filter is taken modulo 4 and a shift outside 0..16 - bits as the nearest one inside.
void decodeUnit(const Unit& unit, int bitsPerSample, DecoderState& state, short* out);

} // namespace xa

} // namespace plexa
