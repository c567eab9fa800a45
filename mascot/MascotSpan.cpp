/*
 * Shades the covered run of one triangle along one pixel row. Each pixel's three weights are the
 * edge values at step 0 plus perPixel times step, scaled by invD, and they interpolate depth and
 * both texture coordinates. A pixel is written only where its interpolated depth is below the
 * stored one; its colour then becomes the nearest texel with alpha forced to 255. shade() picks
 * the eight-lane AVX2 loop when it is compiled in and plexa::processorHasWideVectors is set, else
 * the four-lane SSE2 loop, else the one-pixel loop. All three loops repeat the same float steps
 * and texel rule, so they produce the same pixels.
 */
#include "mascot/MascotSpan.h"

#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define KORVEL_MASCOT_SSE2 1
#endif
#if KORVEL_MASCOT_SSE2 && PLEXA_WIDE_VECTORS
    #include <immintrin.h>
    #define KORVEL_MASCOT_AVX2 1
#endif

namespace mascot::span
{
int texel (float coordinate, int size, bool wraps)
{
    // std::clamp passes a NaN straight through (both comparisons are false), so the NaN test below
    // is still needed. The clamp keeps the int conversion in range.
    const float scaled = std::clamp (coordinate * (float) size, -1.0e9f, 1.0e9f);
    const int i = std::isnan (scaled) ? 0 : (int) scaled;
    // Example: coordinate −0.1 with size 64 scales to −6.4 and truncates to −6, and −6 & 63 wraps
    // it to 58. With size 48 (no wrap), 1.25 scales to 60 and is clamped to 47.
    return wraps ? i & (size - 1) : std::clamp (i, 0, size - 1);
}

namespace
{
// e[k] is edge function k at step 0. Its weight at a step is (e[k] + perPixel[k]·step)·invD, the
// same expression the vector loops evaluate.
inline void shadePixel (const Triangle& t, const float e[3], int step, std::uint32_t* colourRow, float* depthRow)
{
    const float w0 = (e[0] + t.perPixel[0] * (float) step) * t.invD;
    const float w1 = (e[1] + t.perPixel[1] * (float) step) * t.invD;
    const float w2 = (e[2] + t.perPixel[2] * (float) step) * t.invD;
    const float z = w0 * t.z[0] + w1 * t.z[1] + w2 * t.z[2];
    // Written as a negated less-than so a NaN depth never passes. The buffer is cleared to float
    // max, so the first finite depth always wins.
    if (! (z < depthRow[step]))
        return;
    depthRow[step] = z;
    const float u = w0 * t.u[0] + w1 * t.u[1] + w2 * t.u[2];
    const float v = w0 * t.v[0] + w1 * t.v[1] + w2 * t.v[2];
    // The texel index is column + row × textureWidth. The OR makes every shaded pixel opaque
    // whatever alpha the texture holds.
    colourRow[step] = t.texels[(std::size_t) texel (u, t.textureWidth, t.wrapsU)
                               + (std::size_t) texel (v, t.textureHeight, t.wrapsV) * (std::size_t) t.textureWidth]
                      | 0xFF000000u;
}

#if KORVEL_MASCOT_SSE2
// texel() for four coordinates: the same clamp, truncation and NaN rule.
inline __m128i texels4 (__m128 coordinate, int size, bool wraps)
{
    const __m128 scaled = _mm_mul_ps (coordinate, _mm_set1_ps ((float) size));
    // All ones in every lane that is not NaN. The AND below uses it to turn NaN lanes into texel
    // 0, as texel() does.
    const __m128 ordered = _mm_cmpord_ps (scaled, scaled);
    const __m128 held = _mm_min_ps (_mm_max_ps (scaled, _mm_set1_ps (-1.0e9f)), _mm_set1_ps (1.0e9f));
    const __m128i i = _mm_and_si128 (_mm_cvttps_epi32 (held), _mm_castps_si128 (ordered));
    if (wraps)
        return _mm_and_si128 (i, _mm_set1_epi32 (size - 1));
    const __m128i top = _mm_set1_epi32 (size - 1);
    // SSE2 has no 32-bit signed max, so negative lanes are zeroed by masking with i > −1.
    const __m128i atLeastZero = _mm_and_si128 (i, _mm_cmpgt_epi32 (i, _mm_set1_epi32 (-1)));
    // Lanes above size − 1 are replaced by size − 1 through a mask select, which completes the
    // clamp.
    const __m128i over = _mm_cmpgt_epi32 (atLeastZero, top);
    return _mm_or_si128 (_mm_and_si128 (over, top), _mm_andnot_si128 (over, atLeastZero));
}
#endif
} // namespace

void shadeOneByOne (const Triangle& triangle, const float edgeAtStart[3], int first, int last, std::uint32_t* colourRow,
                    float* depthRow)
{
    for (int step = first; step <= last; ++step)
        shadePixel (triangle, edgeAtStart, step, colourRow, depthRow);
}

#if KORVEL_MASCOT_SSE2
namespace
{
void shadeFour (const Triangle& t, const float e[3], int first, int last, std::uint32_t* colourRow, float* depthRow)
{
    const __m128 start0 = _mm_set1_ps (e[0]), start1 = _mm_set1_ps (e[1]), start2 = _mm_set1_ps (e[2]);
    const __m128 per0 = _mm_set1_ps (t.perPixel[0]), per1 = _mm_set1_ps (t.perPixel[1]), per2 = _mm_set1_ps (t.perPixel[2]);
    const __m128 invD = _mm_set1_ps (t.invD);
    const __m128 z0 = _mm_set1_ps (t.z[0]), z1 = _mm_set1_ps (t.z[1]), z2 = _mm_set1_ps (t.z[2]);
    const __m128 u0 = _mm_set1_ps (t.u[0]), u1 = _mm_set1_ps (t.u[1]), u2 = _mm_set1_ps (t.u[2]);
    const __m128 v0 = _mm_set1_ps (t.v[0]), v1 = _mm_set1_ps (t.v[1]), v2 = _mm_set1_ps (t.v[2]);
    const __m128i lanes = _mm_setr_epi32 (0, 1, 2, 3);
    const __m128i width = _mm_set1_epi32 (t.textureWidth), opaque = _mm_set1_epi32 ((int) 0xFF000000u);
    // step advances by whole groups of four from first. Only the last group can reach past last.
    for (int step = first; step <= last; step += 4)
    {
        // The last group may reach past last: those lanes read and write back what is there.
        const __m128 inRun = _mm_castsi128_ps (_mm_cmplt_epi32 (lanes, _mm_set1_epi32 (last - step + 1)));
        // Example: step 8 and last 9 give a count of 2, so inRun marks lanes 0 and 1 only.
        const __m128 s = _mm_cvtepi32_ps (_mm_add_epi32 (_mm_set1_epi32 (step), lanes));
        const __m128 w0 = _mm_mul_ps (_mm_add_ps (start0, _mm_mul_ps (per0, s)), invD);
        const __m128 w1 = _mm_mul_ps (_mm_add_ps (start1, _mm_mul_ps (per1, s)), invD);
        const __m128 w2 = _mm_mul_ps (_mm_add_ps (start2, _mm_mul_ps (per2, s)), invD);
        const __m128 z = _mm_add_ps (_mm_add_ps (_mm_mul_ps (w0, z0), _mm_mul_ps (w1, z1)), _mm_mul_ps (w2, z2));
        const __m128 stored = _mm_loadu_ps (depthRow + step);
        // Ordered less-than is false for NaN, and lanes outside the run are masked off, so both
        // are left alone.
        const __m128 nearer = _mm_and_ps (_mm_cmplt_ps (z, stored), inRun);
        const int written = _mm_movemask_ps (nearer);
        if (written == 0)
            continue;
        // Only nearer lanes take the new depth. The others store back the value just loaded,
        // leaving the buffer unchanged.
        _mm_storeu_ps (depthRow + step, _mm_or_ps (_mm_and_ps (nearer, z), _mm_andnot_ps (nearer, stored)));
        const __m128 u = _mm_add_ps (_mm_add_ps (_mm_mul_ps (w0, u0), _mm_mul_ps (w1, u1)), _mm_mul_ps (w2, u2));
        const __m128 v = _mm_add_ps (_mm_add_ps (_mm_mul_ps (w0, v0), _mm_mul_ps (w1, v1)), _mm_mul_ps (w2, v2));
        // Texel index column + row × width (both small and non-negative, so the low 32 bits of
        // the unsigned products are the products), four texels fetched, opaque, and written
        // where the depth test passed.
        const __m128i row = texels4 (v, t.textureHeight, t.wrapsV);
        // _mm_mul_epu32 multiplies only lanes 0 and 2 into 64-bit results. Shifting by four bytes
        // first brings lanes 1 and 3 into those positions.
        const __m128i even = _mm_mul_epu32 (row, width), odd = _mm_mul_epu32 (_mm_srli_si128 (row, 4), width);
        // Each shuffle gathers the low halves of its two products into dwords 0 and 1.
        // Interleaving the even and odd results then restores lane order 0, 1, 2, 3.
        const __m128i rowStart = _mm_unpacklo_epi32 (_mm_shuffle_epi32 (even, _MM_SHUFFLE (0, 0, 2, 0)),
                                                     _mm_shuffle_epi32 (odd, _MM_SHUFFLE (0, 0, 2, 0)));
        alignas (16) std::int32_t index[4];
        _mm_store_si128 ((__m128i*) index, _mm_add_epi32 (rowStart, texels4 (u, t.textureWidth, t.wrapsU)));
        // All four texels are read, including lanes that failed the depth test. Only the masked
        // store below decides what is written.
        const __m128i colours = _mm_or_si128 (_mm_setr_epi32 ((int) t.texels[index[0]], (int) t.texels[index[1]], (int) t.texels[index[2]],
                                                              (int) t.texels[index[3]]),
                                              opaque);
        auto* target = reinterpret_cast<__m128i*> (colourRow + step);
        const __m128i keep = _mm_castps_si128 (nearer);
        _mm_storeu_si128 (target, _mm_or_si128 (_mm_and_si128 (keep, colours), _mm_andnot_si128 (keep, _mm_loadu_si128 (target))));
    }
}

#if KORVEL_MASCOT_AVX2
// texels4() for eight coordinates.
__attribute__ ((target ("avx2"))) inline __m256i texels8 (__m256 coordinate, int size, bool wraps)
{
    const __m256 scaled = _mm256_mul_ps (coordinate, _mm256_set1_ps ((float) size));
    // _CMP_ORD_Q gives all ones in lanes that are not NaN, playing the role of _mm_cmpord_ps in
    // texels4().
    const __m256 ordered = _mm256_cmp_ps (scaled, scaled, _CMP_ORD_Q);
    const __m256 held = _mm256_min_ps (_mm256_max_ps (scaled, _mm256_set1_ps (-1.0e9f)), _mm256_set1_ps (1.0e9f));
    const __m256i i = _mm256_and_si256 (_mm256_cvttps_epi32 (held), _mm256_castps_si256 (ordered));
    if (wraps)
        return _mm256_and_si256 (i, _mm256_set1_epi32 (size - 1));
    // AVX2 has 32-bit signed min and max, so the clamp is direct here.
    return _mm256_min_epi32 (_mm256_max_epi32 (i, _mm256_setzero_si256()), _mm256_set1_epi32 (size - 1));
}

// shadeFour() eight pixels at a time, the texels gathered.
__attribute__ ((target ("avx2"))) void shadeEight (const Triangle& t, const float e[3], int first, int last, std::uint32_t* colourRow,
                                                     float* depthRow)
{
    const __m256 start0 = _mm256_set1_ps (e[0]), start1 = _mm256_set1_ps (e[1]), start2 = _mm256_set1_ps (e[2]);
    const __m256 per0 = _mm256_set1_ps (t.perPixel[0]), per1 = _mm256_set1_ps (t.perPixel[1]), per2 = _mm256_set1_ps (t.perPixel[2]);
    const __m256 invD = _mm256_set1_ps (t.invD);
    const __m256 z0 = _mm256_set1_ps (t.z[0]), z1 = _mm256_set1_ps (t.z[1]), z2 = _mm256_set1_ps (t.z[2]);
    const __m256 u0 = _mm256_set1_ps (t.u[0]), u1 = _mm256_set1_ps (t.u[1]), u2 = _mm256_set1_ps (t.u[2]);
    const __m256 v0 = _mm256_set1_ps (t.v[0]), v1 = _mm256_set1_ps (t.v[1]), v2 = _mm256_set1_ps (t.v[2]);
    const __m256i lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i width = _mm256_set1_epi32 (t.textureWidth), opaque = _mm256_set1_epi32 ((int) 0xFF000000u);
    const auto* texels = reinterpret_cast<const int*> (t.texels);
    for (int step = first; step <= last; step += 8)
    {
        // The last group may reach past last: those lanes read and write back what is there.
        const __m256 inRun = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (_mm256_set1_epi32 (last - step + 1), lanes));
        const __m256 s = _mm256_cvtepi32_ps (_mm256_add_epi32 (_mm256_set1_epi32 (step), lanes));
        const __m256 w0 = _mm256_mul_ps (_mm256_add_ps (start0, _mm256_mul_ps (per0, s)), invD);
        const __m256 w1 = _mm256_mul_ps (_mm256_add_ps (start1, _mm256_mul_ps (per1, s)), invD);
        const __m256 w2 = _mm256_mul_ps (_mm256_add_ps (start2, _mm256_mul_ps (per2, s)), invD);
        const __m256 z = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (w0, z0), _mm256_mul_ps (w1, z1)), _mm256_mul_ps (w2, z2));
        const __m256 stored = _mm256_loadu_ps (depthRow + step);
        const __m256 nearer = _mm256_and_ps (_mm256_cmp_ps (z, stored, _CMP_LT_OQ), inRun);
        if (_mm256_movemask_ps (nearer) == 0)
            continue;
        // The blend takes z where nearer is set and the stored depth elsewhere.
        _mm256_storeu_ps (depthRow + step, _mm256_blendv_ps (stored, z, nearer));
        const __m256 u = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (w0, u0), _mm256_mul_ps (w1, u1)), _mm256_mul_ps (w2, u2));
        const __m256 v = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (w0, v0), _mm256_mul_ps (w1, v1)), _mm256_mul_ps (w2, v2));
        // Both indices are small and non-negative: the low 32 bits of the product are the product.
        const __m256i index = _mm256_add_epi32 (_mm256_mullo_epi32 (texels8 (v, t.textureHeight, t.wrapsV), width),
                                                texels8 (u, t.textureWidth, t.wrapsU));
        const __m256i keep = _mm256_castps_si256 (nearer);
        // The gather reads memory only in kept lanes. The others take 0 from the zero source
        // before the OR.
        const __m256i colours = _mm256_or_si256 (_mm256_mask_i32gather_epi32 (_mm256_setzero_si256(), texels, index, keep, 4), opaque);
        auto* target = reinterpret_cast<__m256i*> (colourRow + step);
        // The byte blend follows the top bit of each byte of keep. keep is all ones or all zeros
        // per lane, so each pixel is either replaced whole or kept.
        _mm256_storeu_si256 (target, _mm256_blendv_epi8 (_mm256_loadu_si256 (target), colours, keep));
    }
}

#endif
} // namespace
#endif

int widestLanes()
{
#if KORVEL_MASCOT_AVX2
    // The eight-lane path needs both the compile-time switch and this runtime flag.
    if (plexa::processorHasWideVectors)
        return 8;
#endif
#if KORVEL_MASCOT_SSE2
    return 4;
#else
    return 1;
#endif
}

void shade (const Triangle& t, const float e[3], int first, int last, std::uint32_t* colourRow, float* depthRow, int lanes)
{
#if KORVEL_MASCOT_AVX2
    // Asking for 8 lanes on a processor without the flag falls through to the four-lane loop where
    // SSE2 is compiled in.
    if (lanes >= 8 && plexa::processorHasWideVectors)
        return shadeEight (t, e, first, last, colourRow, depthRow);
#endif
#if KORVEL_MASCOT_SSE2
    if (lanes >= 4)
        return shadeFour (t, e, first, last, colourRow, depthRow);
#endif
    // Reached when lanes is below 4 or when no vector loop is compiled in.
    shadeOneByOne (t, e, first, last, colourRow, depthRow);
}

} // namespace mascot::span
