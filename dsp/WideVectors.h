// WideVectors: whether this processor runs the 256-bit vector paths (AVX2), decided once while
// the library loads so that the audio thread only ever reads the answer.
#pragma once

namespace plexa {

#if defined(__x86_64__) || defined(__i386__)
#define PLEXA_WIDE_VECTORS 1
// Read before its initialiser has run (only another library's static initialiser could) it is
// false, which selects the narrow paths: they give the same results.
inline const bool wideVectors = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
inline constexpr bool wideVectors = false;
#endif

} // namespace plexa
