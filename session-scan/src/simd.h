// The one switch between the block code of the scanner's byte scans and their
// portable code, at build time and at run time.
//
// Build time: SSE2 is part of every x86-64 processor; ORVA_NO_SSE2 builds the
// portable code alone there too, so that the tests run it as a build without SIMD
// would. Run time: the reader's scans come in paths, and each reader operation runs
// on the active one; the widest the processor has is chosen at start. Tests and
// benchmarks select each path in turn.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#if defined(__SSE2__) && !defined(ORVA_NO_SSE2)
#define ORVA_SSE2 1
#include <immintrin.h>
#else
#define ORVA_SSE2 0
#endif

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
};
inline constexpr std::size_t READER_PATH_COUNT = 4;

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
// does not hold counts as absent. SSE2 (Portable in a build without it) otherwise.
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
