/*
 * Checks how the reader path is chosen from a list of processor features. namesIn splits the
 * comma-separated feature macros, and everyFeatureBut builds a full AVX-512 feature list with one
 * name marked absent. The tests require that every listed feature is probed, that losing any AVX2
 * feature falls back to Sse2, that losing avx512f or avx512bw falls back to Avx2, that AArch64
 * always gets Neon, and that the available paths run from Portable to the widest path allowed.
 */
#include "simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace orva {
namespace {

// Splits on commas, so "avx2,bmi" gives {"avx2","bmi"}, and empty input gives no names. The views
// point into the argument, which must outlive the result.
std::vector<std::string_view> namesIn(std::string_view commaSeparated) {
    std::vector<std::string_view> names;
    while (!commaSeparated.empty()) {
        const std::size_t comma = commaSeparated.find(',');
        names.push_back(commaSeparated.substr(0, comma));
        if (comma == std::string_view::npos) break;
        commaSeparated.remove_prefix(comma + 1);
    }
    return names;
}

// An empty name matches no feature, so everyFeatureBut("") marks every feature present.
std::vector<ProcessorFeature> everyFeatureBut(std::string_view missing) {
    std::vector<ProcessorFeature> features;
    for (std::string_view name : namesIn(ORVA_AVX512_FEATURES)) {
        features.push_back({name, name != missing});
    }
    return features;
}

TEST(ProcessorCheck, ProbesEveryInstructionSetTheWidePathsEnable) {
    std::vector<std::string_view> probed;
    for (const ProcessorFeature& feature : processorFeatures()) probed.push_back(feature.name);
    for (std::string_view name : namesIn(ORVA_AVX512_FEATURES)) {
        EXPECT_NE(std::find(probed.begin(), probed.end(), name), probed.end()) << name;
    }
}

// Removing an AVX2 name from the AVX-512 list only makes sense if that list also contains every
// AVX2 feature.
TEST(ProcessorCheck, AnyMissingInstructionSetRulesItsPathOut) {
    if (!ORVA_SSE2) GTEST_SKIP() << "the x86-64 paths only";
    ASSERT_EQ(widestReaderPath(everyFeatureBut("")), ReaderPath::Avx512);
    for (std::string_view name : namesIn(ORVA_AVX2_FEATURES)) {
        EXPECT_EQ(widestReaderPath(everyFeatureBut(name)), ReaderPath::Sse2) << "without " << name;
    }
    for (std::string_view name : {"avx512f", "avx512bw"}) {
        EXPECT_EQ(widestReaderPath(everyFeatureBut(name)), ReaderPath::Avx2) << "without " << name;
    }
    EXPECT_EQ(widestReaderPath({}), ReaderPath::Sse2);
}

// Only lzcnt is missing among the AVX2-level features, and no AVX-512 feature is listed, yet the
// choice still falls back to Sse2.
TEST(ProcessorCheck, AProcessorReportingAvx2WithoutLzcntRunsTheSse2Path) {
    if (!ORVA_SSE2) GTEST_SKIP() << "the x86-64 paths only";
    const std::vector<ProcessorFeature> avx2WithoutLzcnt = {
        {"avx2", true}, {"bmi", true}, {"bmi2", true}, {"lzcnt", false}, {"popcnt", true}};
    EXPECT_EQ(widestReaderPath(avx2WithoutLzcnt), ReaderPath::Sse2);
}

TEST(ProcessorCheck, EveryAarch64ProcessorRunsTheNeonPath) {
    if (!ORVA_NEON) GTEST_SKIP() << "the AArch64 path only";
    // An empty feature list still yields Neon, so on AArch64 the choice does not depend on the
    // probed features.
    EXPECT_EQ(widestReaderPath({}), ReaderPath::Neon);
    EXPECT_EQ(activeReaderPath(), ReaderPath::Neon);
}

// The paths are ordered from narrowest to widest, and the active path is the last one.
TEST(ProcessorCheck, TheAvailablePathsEndAtTheWidestTheProcessorAllows) {
    const auto paths = availableReaderPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), ReaderPath::Portable);
    EXPECT_EQ(paths.back(), widestReaderPath(processorFeatures()));
    EXPECT_EQ(activeReaderPath(), paths.back());
}

}  // namespace
}  // namespace orva
