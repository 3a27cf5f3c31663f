// The one switch between the block code of the scanner's byte scans and their
// portable code, at build time and at run time.
//
// Build time: SSE2 is part of every x86-64 processor and NEON of every AArch64 one;
// ORVA_NO_SIMD builds the portable code alone there too, so that the tests run it as
// a build without SIMD would. Run time: the reader's scans come in paths, and each
// reader operation runs on the active one; the widest the processor has is chosen at
// start. Tests and benchmarks select each path in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#if defined(__SSE2__) && !defined(ORVA_NO_SIMD)
#define ORVA_SSE2 1
#include <immintrin.h>
#else
#define ORVA_SSE2 0
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(ORVA_NO_SIMD)
#define ORVA_NEON 1
#include <arm_neon.h>
#else
#define ORVA_NEON 0
#endif

#define ORVA_SIMD (ORVA_SSE2 || ORVA_NEON)

// The instruction sets that one function may use on the AVX2 path (AVX2 and the bit
// instructions that come with it), or on the AVX-512 path, in a build for the SSE2
// baseline. Such a function runs only when the processor has every one of them,
// behind a check of activeReaderPath(); the start-up check reads these same lists.
#define ORVA_AVX2_FEATURES "avx2,bmi,bmi2,lzcnt,popcnt"
#define ORVA_AVX512_FEATURES "avx512f,avx512bw," ORVA_AVX2_FEATURES
#define ORVA_TARGET_AVX2 __attribute__((target(ORVA_AVX2_FEATURES)))
#define ORVA_TARGET_AVX512 __attribute__((target(ORVA_AVX512_FEATURES)))

namespace orva {

enum class ReaderPath : unsigned char {
    Portable,  // word-wise and byte-wise code in plain C++
    Sse2,      // 16-byte blocks
    Avx2,      // 32-byte blocks
    Avx512,    // the AVX2 path with 64-byte blocks in one register (AVX-512BW), and the
               // widest UTF-8 validation the processor has
    Neon,      // 16-byte blocks on AArch64
};
inline constexpr std::size_t READER_PATH_COUNT = 5;

#if ORVA_NEON
// NEON has no byte mask instruction: one bit per byte of comparison results (bytes
// 0x00 or 0xFF) comes from weighting each byte with its bit and adding neighbours.
inline std::uint32_t neonBits16(uint8x16_t matches) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t weighted = vandq_u8(matches, weights);
    return std::uint32_t{vaddv_u8(vget_low_u8(weighted))} |
           std::uint32_t{vaddv_u8(vget_high_u8(weighted))} << 8;
}

// The same for 64 bytes in four registers, first byte the lowest bit: three rounds
// of pairwise additions fold each 8 weighted bytes into one.
inline std::uint64_t neonBits64(uint8x16_t first, uint8x16_t second, uint8x16_t third,
                                uint8x16_t fourth) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t half1 = vpaddq_u8(vandq_u8(first, weights), vandq_u8(second, weights));
    const uint8x16_t half2 = vpaddq_u8(vandq_u8(third, weights), vandq_u8(fourth, weights));
    const uint8x16_t quarters = vpaddq_u8(half1, half2);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quarters, quarters)), 0);
}
#endif

std::string_view readerPathName(ReaderPath path);

// The paths this build can run on this processor, Portable first.
std::span<const ReaderPath> availableReaderPaths();

// One instruction set, by the name the target attributes give it, and whether the
// processor (and the kernel, for the wide registers) supports it.
struct ProcessorFeature {
    std::string_view name;
    bool present = false;
};

// What this processor reports for every instruction set named in ORVA_AVX512_FEATURES.
std::span<const ProcessorFeature> processorFeatures();

// The widest path whose whole feature list is present in `features`; a name the list
// does not hold counts as absent. SSE2 (Portable in a build without it) otherwise;
// NEON, which every AArch64 processor has, in a build for AArch64.
ReaderPath widestReaderPath(std::span<const ProcessorFeature> features);

namespace detail {
extern ReaderPath activePath;
}  // namespace detail

// The widest available path, unless forceReaderPath chose another.
inline ReaderPath activeReaderPath() {
    return detail::activePath;
}

// Tests and benchmarks only: selects the path of every later reader operation;
// false, changing nothing, when the path is not available. Not safe while other
// threads read.
bool forceReaderPath(ReaderPath path);

}  // namespace orva
