// WideDot: two dot products under one set of coefficients in 256-bit vectors, for the filters that
// run a stereo pair of channels through the same taps (the resampler's and the disc stream's).
#pragma once

#include "dsp/WideVectors.h"

#if PLEXA_WIDE_VECTORS
#include <immintrin.h>

namespace plexa::wide {

// How the four sums of lanes l and l + 4 (q0..q3) combine into the total: (q0 + q1) + (q2 + q3),
// or (q0 + q2) + (q1 + q3). Each is the order of one narrow dot product that keeps eight partial
// sums, lane l taking the products of taps l, l + 8, l + 16 and so on.
enum class Pairing
{
    Neighbours,
    Alternate
};

// The dot products of the spans x0 and x1 with c over `taps` taps: lane l of a vector is partial
// sum l, the same products added in the same order as the narrow one's, then combined by
// `pairing`, and the taps past the last whole eight added one by one (their products from masked
// loads, which read nothing past the spans). The results are the narrow dot product's.
template <Pairing pairing>
__attribute__((target("avx2"))) inline void dotPair(const float* x0, const float* x1, const float* c, int taps,
                                                    float& out0, float& out1)
{
    __m256 sum0 = _mm256_setzero_ps();
    __m256 sum1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= taps; i += 8)
    {
        const __m256 weights = _mm256_loadu_ps(c + i);
        sum0 = _mm256_add_ps(sum0, _mm256_mul_ps(_mm256_loadu_ps(x0 + i), weights));
        sum1 = _mm256_add_ps(sum1, _mm256_mul_ps(_mm256_loadu_ps(x1 + i), weights));
    }
    alignas(16) float quads0[4], quads1[4];
    _mm_store_ps(quads0, _mm_add_ps(_mm256_castps256_ps128(sum0), _mm256_extractf128_ps(sum0, 1)));
    _mm_store_ps(quads1, _mm_add_ps(_mm256_castps256_ps128(sum1), _mm256_extractf128_ps(sum1, 1)));
    constexpr int second = pairing == Pairing::Neighbours ? 1 : 2;
    constexpr int third = pairing == Pairing::Neighbours ? 2 : 1;
    float total0 = (quads0[0] + quads0[second]) + (quads0[third] + quads0[3]);
    float total1 = (quads1[0] + quads1[second]) + (quads1[third] + quads1[3]);
    const int rest = taps - i;
    if (rest > 0)
    {
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 weights = _mm256_maskload_ps(c + i, mask);
        alignas(32) float products0[8], products1[8];
        _mm256_store_ps(products0, _mm256_mul_ps(_mm256_maskload_ps(x0 + i, mask), weights));
        _mm256_store_ps(products1, _mm256_mul_ps(_mm256_maskload_ps(x1 + i, mask), weights));
        for (int t = 0; t < rest; ++t)
        {
            total0 += products0[t];
            total1 += products1[t];
        }
    }
    out0 = total0;
    out1 = total1;
}

} // namespace plexa::wide
#endif
