// WideVectors: whether the 256-bit vector paths (AVX2) run, decided once while the library loads
// so that the audio thread only ever reads the answer. Every wide path gives the same results as
// the narrow one it stands in for.
#pragma once

namespace plexa {

#if defined(__x86_64__) || defined(__i386__)
#define PLEXA_WIDE_VECTORS 1
// Read before its initialiser has run (only another library's static initialiser could) it is
// false, which selects the narrow paths.
inline const bool processorHasWideVectors = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
inline constexpr bool processorHasWideVectors = false;
#endif

// The paths in use: the processor's choice. Tests turn it off, while nothing renders, to compare
// the narrow paths with the wide ones; it must never be on where the processor lacks them.
inline bool wideVectors = processorHasWideVectors;

} // namespace plexa
