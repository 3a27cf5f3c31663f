#include "byte_pattern.h"

#include <cstdint>
#include <utility>

#include "simd.h"

namespace orva {

namespace {

constexpr std::size_t NOT_FOUND = BytePattern::npos;

#if ORVA_SIMD
// The candidates of the (up to 64) starts from block on, last first: the match, or
// NOT_FOUND. In line in the block loops, where most blocks have no candidate.
[[gnu::always_inline]] inline std::size_t lastCandidateMatch(const BytePattern& pattern,
                                                             std::string_view haystack,
                                                             std::size_t block,
                                                             std::uint64_t candidates) {
    while (candidates != 0) {
        const auto bit = 63U - static_cast<unsigned>(__builtin_clzll(candidates));
        if (pattern.matchesAt(haystack, block + bit)) return block + bit;
        candidates &= ~(std::uint64_t{1} << bit);
    }
    return NOT_FOUND;
}
#endif

#if ORVA_SSE2
// The candidate blocks below end, 32 starts per step from the top down: the match,
// or NOT_FOUND with end lowered to the lowest start not yet looked at.
std::size_t lastInBlocksSse2(const BytePattern& pattern, std::string_view haystack,
                             std::size_t& end) {
    const __m128i byteA = _mm_set1_epi8(pattern.anchorA());
    const __m128i byteB = _mm_set1_epi8(pattern.anchorB());
    const char* const atA = haystack.data() + pattern.anchorOffsetA();
    const char* const atB = haystack.data() + pattern.anchorOffsetB();
    const auto candidatesAt = [&](std::size_t block) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(atA + block));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(atB + block));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, byteA), _mm_cmpeq_epi8(b, byteB))));
    };
    while (end >= 32) {
        const std::size_t block = end - 32;
        const std::uint64_t candidates = candidatesAt(block) | (candidatesAt(block + 16) << 16);
        const std::size_t found = lastCandidateMatch(pattern, haystack, block, candidates);
        if (found != NOT_FOUND) return found;
        end = block;
    }
    return NOT_FOUND;
}

// The same with 64 starts per step, in two 32-byte blocks per anchor.
ORVA_TARGET_AVX2 std::size_t lastInBlocksAvx2(const BytePattern& pattern, std::string_view haystack,
                                              std::size_t& end) {
    const __m256i byteA = _mm256_set1_epi8(pattern.anchorA());
    const __m256i byteB = _mm256_set1_epi8(pattern.anchorB());
    const char* const atA = haystack.data() + pattern.anchorOffsetA();
    const char* const atB = haystack.data() + pattern.anchorOffsetB();
    const auto candidatesAt = [&](std::size_t block) ORVA_TARGET_AVX2 {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(atA + block));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(atB + block));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, byteA), _mm256_cmpeq_epi8(b, byteB))));
    };
    while (end >= 64) {
        const std::size_t block = end - 64;
        const std::uint64_t candidates =
            candidatesAt(block) | std::uint64_t{candidatesAt(block + 32)} << 32;
        const std::size_t found = lastCandidateMatch(pattern, haystack, block, candidates);
        if (found != NOT_FOUND) return found;
        end = block;
    }
    return NOT_FOUND;
}

// The anchors in the order they stand in the needle.
struct OrderedAnchors {
    std::size_t low;
    std::size_t gap;
    char lowByte;
    char highByte;
};

OrderedAnchors orderedAnchors(const BytePattern& pattern) {
    std::size_t low = pattern.anchorOffsetA();
    std::size_t high = pattern.anchorOffsetB();
    if (low > high) std::swap(low, high);
    return {low, high - low, pattern.needle()[low], pattern.needle()[high]};
}

// The same for anchors DWORDS four-byte words apart, 64 starts to a register and 256
// per step, from whole 64-byte lines: a line holds the low anchor bytes of 64 starts,
// and the same line shifted down by DWORDS words, with the line above filling in,
// holds their high anchor bytes. One aligned load per line replaces two loads that
// straddle lines. A start is a candidate where (low ^ lowByte) | (high ^ highByte) is
// zero, and the least of four lines' such bytes tells whether a step has any.
template <int DWORDS>
ORVA_TARGET_AVX512 std::size_t lastInLinesAvx512(const BytePattern& pattern,
                                                 const OrderedAnchors& anchors,
                                                 std::string_view haystack, std::size_t& end) {
    const char* const lowAt = haystack.data() + anchors.low;
    const __m512i lowByte = _mm512_set1_epi8(anchors.lowByte);
    const __m512i highByte = _mm512_set1_epi8(anchors.highByte);
    // Zero bytes at the candidates among the starts of a line.
    const auto differences = [&](const __m512i& low, const __m512i& high) ORVA_TARGET_AVX512 {
        // (low ^ lowByte) | (high ^ highByte)
        return _mm512_ternarylogic_epi32(_mm512_xor_si512(low, lowByte), high, highByte, 0xF6);
    };
    const auto inLine = [&](const __m512i& line, const __m512i& above) ORVA_TARGET_AVX512 {
        // Masked with every word kept: GCC's unmasked form warns of an undefined source.
        return differences(line, _mm512_maskz_alignr_epi32(0xFFFF, above, line, DWORDS));
    };
    const auto candidatesIn = [](const __m512i& zeroes) ORVA_TARGET_AVX512 {
        return static_cast<std::uint64_t>(_mm512_testn_epi8_mask(zeroes, zeroes));
    };
    // The starts above the highest line boundary first, from loads where they are.
    const std::size_t top = reinterpret_cast<std::uintptr_t>(lowAt + end) % 64;
    if (end < top + 64) return NOT_FOUND;
    if (top != 0) {
        const std::size_t block = end - 64;
        const __m512i low = _mm512_loadu_si512(lowAt + block);
        const __m512i high = _mm512_loadu_si512(lowAt + block + anchors.gap);
        const std::uint64_t candidates = candidatesIn(differences(low, high)) & ~std::uint64_t{0}
                                                                                    << (64 - top);
        const std::size_t found = lastCandidateMatch(pattern, haystack, block, candidates);
        if (found != NOT_FOUND) return found;
        end -= top;
    }
    // The high anchor bytes of the highest starts lie above end, in the gap bytes there
    // (the haystack's last ones, maybe): a masked load reads nothing beyond them.
    __m512i above = _mm512_maskz_loadu_epi8((std::uint64_t{1} << anchors.gap) - 1, lowAt + end);
    // Kept in a register through the loop, and given back at the end.
    std::size_t rest = end;
    std::size_t found = NOT_FOUND;
    while (rest >= 256 && found == NOT_FOUND) {
        const std::size_t block = rest - 256;
        const __m512i line3 = _mm512_load_si512(lowAt + block + 192);
        const __m512i line2 = _mm512_load_si512(lowAt + block + 128);
        const __m512i line1 = _mm512_load_si512(lowAt + block + 64);
        const __m512i line0 = _mm512_load_si512(lowAt + block);
        const __m512i zeroes3 = inLine(line3, above);
        const __m512i zeroes2 = inLine(line2, line3);
        const __m512i zeroes1 = inLine(line1, line2);
        const __m512i zeroes0 = inLine(line0, line1);
        const __m512i least =
            _mm512_min_epu8(_mm512_min_epu8(zeroes3, zeroes2), _mm512_min_epu8(zeroes1, zeroes0));
        if (candidatesIn(least) != 0) {
            found = lastCandidateMatch(pattern, haystack, block + 192, candidatesIn(zeroes3));
            if (found == NOT_FOUND)
                found = lastCandidateMatch(pattern, haystack, block + 128, candidatesIn(zeroes2));
            if (found == NOT_FOUND)
                found = lastCandidateMatch(pattern, haystack, block + 64, candidatesIn(zeroes1));
            if (found == NOT_FOUND)
                found = lastCandidateMatch(pattern, haystack, block, candidatesIn(zeroes0));
        }
        above = line0;
        rest = block;
    }
    while (rest >= 64 && found == NOT_FOUND) {
        const std::size_t block = rest - 64;
        const __m512i line = _mm512_load_si512(lowAt + block);
        found = lastCandidateMatch(pattern, haystack, block, candidatesIn(inLine(line, above)));
        above = line;
        rest = block;
    }
    end = rest;
    return found;
}

// The same with 128 starts per step, 64 to a register, for anchors at any distance:
// most windows hold no match and are searched whole, so the step's one test of both
// blocks pays. Anchors 4, 8 or 12 bytes apart take whole lines instead.
ORVA_TARGET_AVX512 std::size_t lastInBlocksAvx512(const BytePattern& pattern,
                                                  std::string_view haystack, std::size_t& end) {
    const OrderedAnchors anchors = orderedAnchors(pattern);
    switch (anchors.gap) {
        case 4:
            return lastInLinesAvx512<1>(pattern, anchors, haystack, end);
        case 8:
            return lastInLinesAvx512<2>(pattern, anchors, haystack, end);
        case 12:
            return lastInLinesAvx512<3>(pattern, anchors, haystack, end);
        default:
            break;
    }
    const __m512i byteA = _mm512_set1_epi8(pattern.anchorA());
    const __m512i byteB = _mm512_set1_epi8(pattern.anchorB());
    const char* const atA = haystack.data() + pattern.anchorOffsetA();
    const char* const atB = haystack.data() + pattern.anchorOffsetB();
    const auto candidatesAt = [&](std::size_t block) ORVA_TARGET_AVX512 {
        const __mmask64 a = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(atA + block), byteA);
        return static_cast<std::uint64_t>(
            _mm512_mask_cmpeq_epi8_mask(a, _mm512_loadu_si512(atB + block), byteB));
    };
    while (end >= 128) {
        const std::size_t block = end - 128;
        const std::uint64_t upper = candidatesAt(block + 64);
        const std::uint64_t lower = candidatesAt(block);
        if ((upper | lower) != 0) {
            const std::size_t found = lastCandidateMatch(pattern, haystack, block + 64, upper);
            if (found != NOT_FOUND) return found;
            const std::size_t below = lastCandidateMatch(pattern, haystack, block, lower);
            if (below != NOT_FOUND) return below;
        }
        end = block;
    }
    if (end >= 64) {
        const std::size_t block = end - 64;
        const std::size_t found = lastCandidateMatch(pattern, haystack, block, candidatesAt(block));
        if (found != NOT_FOUND) return found;
        end = block;
    }
    return NOT_FOUND;
}
#endif

#if ORVA_NEON
// The candidate blocks below end, 64 starts per step from four 16-byte registers per
// anchor: the match, or NOT_FOUND with end lowered to the lowest start not yet
// looked at.
std::size_t lastInBlocksNeon(const BytePattern& pattern, std::string_view haystack,
                             std::size_t& end) {
    const uint8x16_t byteA = vdupq_n_u8(static_cast<std::uint8_t>(pattern.anchorA()));
    const uint8x16_t byteB = vdupq_n_u8(static_cast<std::uint8_t>(pattern.anchorB()));
    const auto* const atA =
        reinterpret_cast<const std::uint8_t*>(haystack.data() + pattern.anchorOffsetA());
    const auto* const atB =
        reinterpret_cast<const std::uint8_t*>(haystack.data() + pattern.anchorOffsetB());
    const auto candidatesAt = [&](std::size_t block) {
        return vandq_u8(vceqq_u8(vld1q_u8(atA + block), byteA),
                        vceqq_u8(vld1q_u8(atB + block), byteB));
    };
    while (end >= 64) {
        const std::size_t block = end - 64;
        const std::uint64_t candidates =
            neonBits64(candidatesAt(block), candidatesAt(block + 16), candidatesAt(block + 32),
                       candidatesAt(block + 48));
        const std::size_t found = lastCandidateMatch(pattern, haystack, block, candidates);
        if (found != NOT_FOUND) return found;
        end = block;
    }
    return NOT_FOUND;
}
#endif

}  // namespace

std::size_t BytePattern::findLast(std::string_view haystack) const {
    if (haystack.size() < needle_.size()) return npos;
    // Candidate starts are 0 to haystack.size() - needle size; `end` is one past the
    // highest not yet looked at. A block's loads reach at most the byte at its
    // highest start plus an anchor offset, which lies inside the haystack.
    std::size_t end = haystack.size() - needle_.size() + 1;
#if ORVA_SSE2
    const ReaderPath path = activeReaderPath();
    if (path != ReaderPath::Portable) {
        const std::size_t found =
            path == ReaderPath::Avx512 ? lastInBlocksAvx512(*this, haystack, end)
            : path == ReaderPath::Avx2 ? lastInBlocksAvx2(*this, haystack, end)
                                       : lastInBlocksSse2(*this, haystack, end);
        if (found != npos) return found;
        // Fewer than one block of starts is left; SSE2 takes 32 of them first.
        if (end >= 32) {
            const std::size_t rest = lastInBlocksSse2(*this, haystack, end);
            if (rest != npos) return rest;
        }
    }
#endif
#if ORVA_NEON
    if (activeReaderPath() == ReaderPath::Neon) {
        const std::size_t found = lastInBlocksNeon(*this, haystack, end);
        if (found != npos) return found;
    }
#endif
    while (end > 0) {
        --end;
        if (haystack[end + anchorA_] == needle_[anchorA_] && matchesAt(haystack, end)) return end;
    }
    return npos;
}

namespace {

bool isTrimmed(char c, const LineRules& rules) {
    if (c == '\r') return rules.trimCarriageReturns;
    return rules.trimBlanks && (c == '\t' || c == '\f' || c == ' ');
}

}  // namespace

std::string_view markedLineAt(std::string_view window, std::size_t at, std::size_t matchSize,
                              std::size_t limit, const LineRules& rules, std::size_t& lineStart) {
    const void* before = at == 0 ? nullptr : ::memrchr(window.data(), '\n', at);
    lineStart =
        before == nullptr
            ? 0
            : static_cast<std::size_t>(static_cast<const char*>(before) - window.data()) + 1;
    const std::size_t after = at + matchSize;
    const void* next = std::memchr(window.data() + after, '\n', limit - after);
    std::size_t lineEnd =
        next == nullptr ? limit
                        : static_cast<std::size_t>(static_cast<const char*>(next) - window.data());
    std::size_t begin = lineStart;
    while (begin < lineEnd && isTrimmed(window[begin], rules)) ++begin;
    while (lineEnd > begin && isTrimmed(window[lineEnd - 1], rules)) --lineEnd;
    return window.substr(begin, lineEnd - begin);
}

}  // namespace orva
