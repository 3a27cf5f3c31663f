/*
 * Decides at run time which reader path the scanner's byte scans use. probeProcessor fills a
 * seven-entry feature table once, cached by processorFeatures. widestReaderPath checks that table
 * against the ORVA_AVX2_FEATURES and ORVA_AVX512_FEATURES lists, and pathList lists the paths from
 * Portable up to that widest one. detail::activePath starts at the last of them during static
 * initialization; forceReaderPath may later move it to another listed path.
 */
#include "simd.h"

#include <array>

#if ORVA_SSE2
#include <cpuid.h>
#endif

namespace orva {

namespace {

#if ORVA_SSE2
// LZCNT has no name that every compiler's __builtin_cpu_supports knows; the processor
// reports it in bit 5 of ECX of the extended leaf 0x80000001.
bool processorHasLzcnt() {
    constexpr unsigned EXTENDED_FEATURES_LEAF = 0x80000001U;
    constexpr unsigned LZCNT_BIT = 1U << 5U;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // __get_cpuid gives 0 when the processor's highest extended leaf is below 0x80000001, and
    // LZCNT then counts as absent.
    if (__get_cpuid(EXTENDED_FEATURES_LEAF, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & LZCNT_BIT) != 0;
}
#endif

using FeatureTable = std::array<ProcessorFeature, 7>;

FeatureTable probeProcessor() {
#if ORVA_SSE2
    // The probe can run during static initialization through detail::activePath, before the
    // runtime has filled what __builtin_cpu_supports reads, so it is initialised here first.
    __builtin_cpu_init();
    return {{
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"bmi", __builtin_cpu_supports("bmi") != 0},
        {"bmi2", __builtin_cpu_supports("bmi2") != 0},
        {"lzcnt", processorHasLzcnt()},
        {"popcnt", __builtin_cpu_supports("popcnt") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},
        {"avx512bw", __builtin_cpu_supports("avx512bw") != 0},
    }};
#else
    // A build without SSE2 keeps the names so that lookups find them, each marked absent.
    return {{{"avx2"}, {"bmi"}, {"bmi2"}, {"lzcnt"}, {"popcnt"}, {"avx512f"}, {"avx512bw"}}};
#endif
}

bool isPresent(std::string_view name, std::span<const ProcessorFeature> features) {
    for (const ProcessorFeature& feature : features) {
        if (feature.name == name) return feature.present;
    }
    return false;
}

// Every comma-separated name must be present: for "avx2,bmi" it checks "avx2", then "bmi". An
// empty list passes, and so does a trailing comma, which leaves nothing to check. An empty piece
// before the first comma or between two commas is a name the table lacks, so it fails.
bool hasEveryFeature(std::string_view commaSeparated, std::span<const ProcessorFeature> features) {
    while (!commaSeparated.empty()) {
        const std::size_t comma = commaSeparated.find(',');
        if (!isPresent(commaSeparated.substr(0, comma), features)) return false;
        if (comma == std::string_view::npos) break;
        commaSeparated.remove_prefix(comma + 1);
    }
    return true;
}

struct PathList {
    std::array<ReaderPath, READER_PATH_COUNT> paths{};
    std::size_t count = 0;
};

const PathList& pathList() {
    static const PathList list = [] {
        PathList found;
        found.paths[found.count++] = ReaderPath::Portable;
        const ReaderPath widest = widestReaderPath(processorFeatures());
        if (ORVA_SSE2) {
            for (ReaderPath path : {ReaderPath::Sse2, ReaderPath::Avx2, ReaderPath::Avx512}) {
                // The comparison follows the enum's declared order, so with Avx2 widest this adds
                // Sse2 and Avx2, giving Portable, Sse2, Avx2.
                if (path <= widest) found.paths[found.count++] = path;
            }
        }
        if (ORVA_NEON) found.paths[found.count++] = ReaderPath::Neon;
        return found;
    }();
    return list;
}

}  // namespace

namespace detail {
// The list's last entry is the widest path, because pathList appends in ascending order.
ReaderPath activePath = availableReaderPaths().back();
}  // namespace detail

std::string_view readerPathName(ReaderPath path) {
    switch (path) {
        case ReaderPath::Portable:
            return "portable";
        case ReaderPath::Sse2:
            return "sse2";
        case ReaderPath::Avx2:
            return "avx2";
        case ReaderPath::Avx512:
            return "avx512";
        case ReaderPath::Neon:
            return "neon";
    }
    // Reached only for a value outside the enumerators.
    return "portable";
}

std::span<const ProcessorFeature> processorFeatures() {
    static const FeatureTable features = probeProcessor();
    return features;
}

ReaderPath widestReaderPath(std::span<const ProcessorFeature> features) {
    if (ORVA_NEON) return ReaderPath::Neon;
    if (!ORVA_SSE2) return ReaderPath::Portable;
    if (!hasEveryFeature(ORVA_AVX2_FEATURES, features)) return ReaderPath::Sse2;
    if (!hasEveryFeature(ORVA_AVX512_FEATURES, features)) return ReaderPath::Avx2;
    return ReaderPath::Avx512;
}

std::span<const ReaderPath> availableReaderPaths() {
    const PathList& list = pathList();
    return {list.paths.data(), list.count};
}

bool forceReaderPath(ReaderPath path) {
    for (ReaderPath available : availableReaderPaths()) {
        if (available == path) {
            detail::activePath = path;
            return true;
        }
    }
    return false;
}

}  // namespace orva
