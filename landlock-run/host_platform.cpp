#include "host_platform.h"

#if defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>

namespace {

constexpr unsigned INTEL_EBX = 0x756e6547;  // "Genu"
constexpr unsigned INTEL_EDX = 0x49656e69;  // "ineI"
constexpr unsigned INTEL_ECX = 0x6c65746e;  // "ntel"

bool bit(unsigned word, unsigned n) {
    return (word >> n & 1u) != 0;
}

std::uint64_t enabled_state() {
    unsigned lo = 0;
    unsigned hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return static_cast<std::uint64_t>(hi) << 32 | lo;
}

}  // namespace

// glibc's x86-64 loader names the platform on Intel processors only: "xeon_phi"
// with usable AVX512CD, AVX512ER and AVX512PF, else "haswell" with usable AVX2,
// FMA, BMI1, BMI2, LZCNT, MOVBE and POPCNT; otherwise AT_PLATFORM ("x86_64").
const char* host_loader_platform() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0 || b != INTEL_EBX || d != INTEL_EDX || c != INTEL_ECX ||
        a < 7) {
        return nullptr;
    }
    unsigned c1 = 0, b7 = 0, c_ext = 0;
    __get_cpuid(1, &a, &b, &c1, &d);
    __get_cpuid_count(7, 0, &a, &b7, &c, &d);
    if (__get_cpuid(0x80000001, &a, &b, &c_ext, &d) == 0) c_ext = 0;
    const std::uint64_t state = bit(c1, 27) ? enabled_state() : 0;  // OSXSAVE
    const bool ymm = (state & 0x6) == 0x6;
    const bool zmm = ymm && (state & 0xe0) == 0xe0 && bit(b7, 16);  // and AVX512F
    if (zmm && bit(b7, 28) && bit(b7, 27) && bit(b7, 26)) return "xeon_phi";
    const bool avx2 = ymm && bit(b7, 5);
    const bool fma = ymm && bit(c1, 12);
    if (avx2 && fma && bit(b7, 3) && bit(b7, 8) && bit(c_ext, 5) && bit(c1, 22) && bit(c1, 23)) {
        return "haswell";
    }
    return nullptr;
}

// The levels as glibc's loader counts them: v2 needs CMPXCHG16B, LAHF/SAHF, POPCNT,
// SSE3, SSE4.1, SSE4.2 and SSSE3; v3 adds usable AVX, AVX2, BMI1, BMI2, F16C, FMA,
// LZCNT and MOVBE; v4 adds usable AVX512F, AVX512BW, AVX512CD, AVX512DQ and AVX512VL.
int host_x86_64_level() {
    unsigned a = 0, b = 0, c1 = 0, d = 0, b7 = 0, c = 0, c_ext = 0;
    if (__get_cpuid(1, &a, &b, &c1, &d) == 0) return 1;
    if (__get_cpuid_count(7, 0, &a, &b7, &c, &d) == 0) b7 = 0;
    if (__get_cpuid(0x80000001, &a, &b, &c_ext, &d) == 0) c_ext = 0;
    const bool v2 = bit(c1, 13) && bit(c_ext, 0) && bit(c1, 23) && bit(c1, 0) && bit(c1, 19) &&
                    bit(c1, 20) && bit(c1, 9);
    if (!v2) return 1;
    const std::uint64_t state = bit(c1, 27) ? enabled_state() : 0;
    const bool ymm = (state & 0x6) == 0x6;
    const bool v3 = ymm && bit(c1, 28) && bit(b7, 5) && bit(b7, 3) && bit(b7, 8) && bit(c1, 29) &&
                    bit(c1, 12) && bit(c_ext, 5) && bit(c1, 22);
    if (!v3) return 2;
    const bool zmm = (state & 0xe0) == 0xe0;
    const bool v4 = zmm && bit(b7, 16) && bit(b7, 30) && bit(b7, 28) && bit(b7, 17) && bit(b7, 31);
    return v4 ? 4 : 3;
}

#else

const char* host_loader_platform() {
    return nullptr;
}

int host_x86_64_level() {
    return 0;
}

#endif
