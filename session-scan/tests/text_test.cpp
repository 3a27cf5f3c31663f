/*
 * Checks three helpers from text.h against tables and generated inputs: UTF-8 validation of good,
 * malformed, overlong, surrogate, out-of-range and truncated byte strings, including at every
 * offset within a padded text; ASCII whitespace trimming; and cutting a text to a count of
 * characters. Each case prints its input on failure, so a broken case can be found without a
 * debugger.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orva {
namespace {

using namespace std::string_literals;

TEST(IsValidUtf8, Table) {
    // Each case pairs a raw byte string with the verdict isValidUtf8 must give for the whole
    // string.
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The empty string counts as valid, and the ""s suffix on the second case keeps its trailing
    // zero byte in the std::string; without it the literal would end at that byte, so the case
    // checks that a NUL byte passes as ASCII.
    for (const Case& c : {Case{"", true},
                          Case{"plain ascii \x7F\0"s, true},
                          Case{"\xC2\x80\xDF\xBF", true},
                          Case{"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", true},
                          Case{"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
                          Case{"\x80", false},
                          Case{"\xBF", false},
                          Case{"a\x80", false},  // stray continuation
                          Case{"\xC0\x80", false},
                          Case{"\xC1\xBF", false},  // overlong two-byte
                          Case{"\xE0\x80\x80", false},
                          Case{"\xE0\x9F\xBF", false},  // overlong three-byte
                          Case{"\xF0\x80\x80\x80", false},
                          Case{"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
                          Case{"\xED\xA0\x80", false},
                          Case{"\xED\xBF\xBF", false},  // encoded surrogates
                          Case{"\xF4\x90\x80\x80", false},
                          Case{"\xF5\x80\x80\x80", false},  // above U+10FFFF
                          Case{"\xF8\x88\x80\x80\x80", false},
                          Case{"\xFE", false},
                          Case{"\xFF", false},
                          Case{"\xC3", false},
                          Case{"\xE2\x82", false},
                          Case{"\xF0\x9F\x98", false},  // truncated
                          Case{"\xC3(", false},
                          Case{"\xE2(\xA1", false},
                          Case{"\xF0\x9F(\x80", false},
                          Case{"\xC3\xA9\xC3", false}}) {
        // PrintToString escapes the bytes, since most of them are not printable.
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

// The ASCII fast path works in blocks; a bad or good sequence must be judged the
// same wherever it falls relative to them.
TEST(IsValidUtf8, SequencesAtEveryOffset) {
    // The sequence starts at every position from 0 through 69, and the tail lengths vary how many
    // bytes follow it.
    for (std::size_t before = 0; before < 70; ++before) {
        for (std::size_t after : {0u, 1u, 15u, 40u}) {
            const std::string pad(before, 'a');
            const std::string tail(after, 'b');
            EXPECT_TRUE(isValidUtf8(pad + "\xF0\x9F\x98\x80" + tail)) << before << ' ' << after;
            EXPECT_TRUE(isValidUtf8(pad + "\xC3\xA9\xE2\x82\xAC" + tail)) << before << ' ' << after;
            EXPECT_FALSE(isValidUtf8(pad + "\xFF" + tail)) << before << ' ' << after;
            EXPECT_FALSE(isValidUtf8(pad + "\xED\xA0\x80" + tail)) << before << ' ' << after;
            // The truncated sequence goes after the tail, at the very end, because it is only
            // truncated when no byte follows it.
            EXPECT_FALSE(isValidUtf8(pad + tail + "\xE2\x82")) << before << ' ' << after;
        }
    }
}

TEST(TrimAsciiWhitespace, Table) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // Space, tab, line feed, form feed and carriage return are stripped from both ends, vertical
    // tab is kept, inner spaces stay, and a leading non-ASCII sequence is kept because only ASCII
    // is trimmed.
    for (const Case& c :
         {Case{"", ""}, Case{" \t\n\f\r", ""}, Case{"\f{}\f", "{}"}, Case{"\r\n{ } \n", "{ }"},
          Case{"\v{}\v", "\v{}\v"}, Case{" a b ", "a b"}, Case{"\xC2\xA0x", "\xC2\xA0x"}}) {
        EXPECT_EQ(trimAsciiWhitespace(c.text), c.trimmed) << testing::PrintToString(c.text);
    }
}

// Texts of characters of every width, cut at every limit around their length: the
// same cut as counting the characters one by one.
TEST(CutToChars, SameCutAsCountingOneByOne) {
    // One character of each UTF-8 width: one, two, three and four bytes.
    const std::string chars[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
    for (std::size_t seed = 0; seed < 40; ++seed) {
        std::string text;
        std::vector<std::size_t> ends;  // where each character ends
        for (std::size_t n = 0; n < seed * 3; ++n) {
            // The index cycles through the widths in an order shifted by seed; seed 1 gives
            // indexes 1, 0, 3, 2, 1 and so on.
            text += chars[(n * 7 + seed) % 4];
            // ends[i] is the byte offset just past character i, so a cut that keeps k characters
            // must be ends[k-1] bytes long.
            ends.push_back(text.size());
        }
        // The limit runs two past the character count, so a limit larger than the text must keep
        // it whole.
        for (std::size_t limit = 0; limit <= ends.size() + 2; ++limit) {
            const std::size_t kept = std::min(limit, ends.size());
            // Example: seed 1 gives three characters of 2, 1 and 4 bytes, ends 2, 3 and 7; limit 2
            // expects 3 bytes, limit 5 is clamped to 3 characters and expects 7, and limit 0
            // expects 0.
            EXPECT_EQ(cutToChars(text, limit).size(), kept == 0 ? 0 : ends[kept - 1])
                << seed << " " << limit;
        }
    }
}

}  // namespace
}  // namespace orva
