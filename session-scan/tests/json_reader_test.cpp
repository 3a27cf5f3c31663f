/*
 * Tests the JSON reader by checking its accept and reject verdicts, where each read leaves its
 * cursor, what each string read decodes, and how many allocations the reads make. Every test
 * builds a cursor over a text; each successful read moves that cursor's position forward. String
 * tests run the same input through probe::skipString, readString, readStringView and the
 * readStringInPlace then decodeInPlace pair, each on its own cursor. judgeString gathers all of
 * these verdicts into one value. That lets StringPaths force each reader path, scanned and
 * indexed, and compare it with the portable scan, while ActivePath puts the previous path back
 * afterwards. The allocation tests read allocationCount before and after a call.
 */
#include "json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_counter.h"
#include "scanner_probes.h"
#include "simd.h"
#include "text.h"

namespace orva {
namespace {

using namespace std::string_literals;

// Starts at position 0 and passes no string index, unlike judgeString, which supplies one when it
// wants an indexed read.
JsonCursor cursorOver(std::string_view text) {
    return JsonCursor{text.data(), text.size(), 0};
}

// The whole input is one value at depth 1 followed only by JSON whitespace.
bool skipsWhole(std::string_view text, unsigned depth = 1) {
    JsonCursor cursor = cursorOver(text);
    // A failed skip answers false before trailing whitespace is looked at.
    if (!skipValue(cursor, depth)) return false;
    skipJsonWhitespace(cursor);
    // Anything but JSON whitespace after the value leaves position short of length, so "[1]x" is
    // rejected while "[1] \n" would pass.
    return cursor.position == cursor.length;
}

// nested(3, "1") gives "[[[1]]]" and nested(2, "") gives "[[]]", so the result is 2 * levels +
// inner.size() bytes long.
std::string nested(std::size_t levels, std::string_view inner) {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// One input for skipsWhole and whether it must be accepted at depth 1.
struct SkipCase {
    std::string input;
    bool accepted;
    // Deep nesting would make unreadable test names; show its length instead.
    friend void PrintTo(const SkipCase& c, std::ostream* out) {
        // For example, nested(100000, "") is 200000 bytes long, so it prints as "200000 bytes
        // rejected" and not as the brackets themselves.
        if (c.input.size() > 40) {
            *out << c.input.size() << " bytes";
        } else {
            *out << testing::PrintToString(c.input);
        }
        *out << (c.accepted ? " accepted" : " rejected");
    }
};

class SkipValueTable : public testing::TestWithParam<SkipCase> {};

// The input is streamed again so a failure names the exact text, not just the parameter index.
TEST_P(SkipValueTable, Verdict) {
    EXPECT_EQ(skipsWhole(GetParam().input), GetParam().accepted)
        << testing::PrintToString(GetParam().input);
}

// Only space, tab, LF and CR count as whitespace, so "\f" and "\v" are rejected inside and before
// a value. Trailing or doubled commas, missing colons or commas, unquoted or numeric keys,
// mismatched or unclosed brackets, and empty or whitespace-only input are all rejected.
INSTANTIATE_TEST_SUITE_P(
    Containers, SkipValueTable,
    testing::Values(SkipCase{"[]", true}, SkipCase{"[ \t\n\r]", true}, SkipCase{"{}", true},
                    SkipCase{"{ \t}", true}, SkipCase{R"({"a":[{"b":{}},[],"c"],"d":null})", true},
                    SkipCase{" \r\n\t[ 1 , { \"a\" : 2 } ]\n", true}, SkipCase{"[1,]", false},
                    SkipCase{R"({"a":1,})", false}, SkipCase{"[1 2]", false},
                    SkipCase{R"({"a" 1})", false}, SkipCase{R"({"a":1 "b":2})", false},
                    SkipCase{R"({"a":})", false}, SkipCase{"{1:2}", false},
                    SkipCase{"{a:1}", false}, SkipCase{"[,]", false}, SkipCase{"{,}", false},
                    SkipCase{"[,1]", false}, SkipCase{"[1,,2]", false}, SkipCase{"[1;2]", false},
                    SkipCase{"[", false}, SkipCase{"[1", false}, SkipCase{"[1,", false},
                    SkipCase{"{", false}, SkipCase{R"({"a")", false}, SkipCase{R"({"a":)", false},
                    SkipCase{R"({"a":1)", false}, SkipCase{"]", false}, SkipCase{"}", false},
                    SkipCase{"[}", false}, SkipCase{"{]", false}, SkipCase{"", false},
                    SkipCase{" \t\r\n", false}, SkipCase{"[\f]", false}, SkipCase{"[\v]", false},
                    SkipCase{"\f1", false}, SkipCase{"[1]x", false}));

// Skipping follows the JSON number grammar: no leading zeros ("01", "-01"), at least one digit
// after a sign, a point or an exponent, and no leading plus, hex, Infinity or NaN. A 30-digit
// integer is accepted, so a value is not rejected for its size.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SkipValueTable,
    testing::Values(SkipCase{"0", true}, SkipCase{"-0", true}, SkipCase{"0.5", true},
                    SkipCase{"1E+5", true}, SkipCase{"2e-3", true},
                    SkipCase{"123456789012345678901234567890", true}, SkipCase{"-1.5e10", true},
                    SkipCase{"1e0", true}, SkipCase{"1E05", true}, SkipCase{"10", true},
                    SkipCase{"[0,-0.0e-0]", true}, SkipCase{"[01]", false}, SkipCase{"-01", false},
                    SkipCase{"-", false}, SkipCase{"1.", false}, SkipCase{"1e", false},
                    SkipCase{"1e+", false}, SkipCase{".5", false}, SkipCase{"+1", false},
                    SkipCase{"1.e5", false}, SkipCase{"-.5", false}, SkipCase{"[-]", false},
                    SkipCase{"[1.]", false}, SkipCase{"0x10", false}, SkipCase{"1e5.5", false},
                    SkipCase{"- 1", false}, SkipCase{"Infinity", false}, SkipCase{"NaN", false},
                    SkipCase{"[1e]", false}));

// Only the exact lowercase literals are accepted. "[truex]" fails because the array finds 'x'
// after the literal; LeavesTheFollowingByteToTheCaller shows that "truex" on its own skips to 4.
INSTANTIATE_TEST_SUITE_P(Literals, SkipValueTable,
                         testing::Values(SkipCase{"true", true}, SkipCase{"false", true},
                                         SkipCase{"null", true},
                                         SkipCase{"[true,false,null]", true},
                                         SkipCase{"tru", false}, SkipCase{"nul", false},
                                         SkipCase{"fals", false}, SkipCase{"True", false},
                                         SkipCase{"nulL", false}, SkipCase{"[truex]", false},
                                         SkipCase{"[nan]", false}, SkipCase{"t", false}));

// A scalar inside the arrays counts as one more level. 256 levels of empty arrays pass, but "1"
// inside 256 arrays fails, as does a "{}" inside 256 arrays. 100000 levels must be rejected as too
// deep, not followed.
INSTANTIATE_TEST_SUITE_P(
    Nesting, SkipValueTable,
    testing::Values(SkipCase{nested(255, "1"), true}, SkipCase{nested(256, "1"), false},
                    SkipCase{nested(256, ""), true}, SkipCase{nested(257, ""), false},
                    SkipCase{nested(100000, ""), false},
                    SkipCase{std::string(255, '[') + "{}" + std::string(255, ']'), true},
                    SkipCase{std::string(256, '[') + "{}" + std::string(256, ']'), false}));

TEST(SkipValue, DepthIsCheckedBeforeTheInput) {
    JsonCursor scalar = cursorOver("1");
    // A starting depth above the limit fails even for a one-byte scalar.
    EXPECT_FALSE(skipValue(scalar, MAX_JSON_DEPTH + 1));
    EXPECT_TRUE(skipsWhole("1", MAX_JSON_DEPTH));
    EXPECT_TRUE(skipsWhole("[]", MAX_JSON_DEPTH));
    EXPECT_TRUE(skipsWhole("{}", MAX_JSON_DEPTH));
    // At MAX_JSON_DEPTH an empty container passes. Its elements would sit one level deeper, so
    // "[1]" and {"a":1} fail.
    EXPECT_FALSE(skipsWhole("[1]", MAX_JSON_DEPTH));
    EXPECT_FALSE(skipsWhole(R"({"a":1})", MAX_JSON_DEPTH));
    JsonCursor empty = cursorOver("");
    // Empty input at too great a depth also fails.
    EXPECT_FALSE(skipValue(empty, MAX_JSON_DEPTH + 1));
}

// skipValue stops right after the value and consumes no trailing whitespace or separator.
TEST(SkipValue, LeavesTheFollowingByteToTheCaller) {
    struct Case {
        std::string input;
        std::size_t end;
    };
    // "01" ends at 1: the leading 0 is a whole number and '1' is left behind, which is why "[01]"
    // fails in an array. "  -12.5e3," skips two spaces and a 7-byte number, so it stops on the
    // comma at 9.
    for (const Case& c : {Case{"01", 1}, Case{"truex", 4}, Case{"null", 4}, Case{"  -12.5e3,", 9},
                          Case{"\"a\\\"b\"]", 6}, Case{"[1, 2] 3", 6}, Case{"{\"a\" :1} }", 8}}) {
        JsonCursor cursor = cursorOver(c.input);
        EXPECT_TRUE(skipValue(cursor, 1)) << c.input;
        EXPECT_EQ(cursor.position, c.end) << c.input;
    }
}

TEST(SkipValue, StartsAtTheCursorPosition) {
    const std::string text = "xx[1]yy";
    // Starts at offset 2, so skipValue reads "[1]" and stops before "yy", at 5.
    JsonCursor cursor{text.data(), text.size(), 2};
    ASSERT_TRUE(skipValue(cursor, 1));
    EXPECT_EQ(cursor.position, 5u);
}

// How a string is judged skipped as a value and read, and what readString decodes.
struct StringCase {
    std::string input;
    // The verdict of probe::skipString alone. The tables show it accepts bad UTF-8 and unpaired
    // surrogates, which only the decoding reads reject.
    bool skipped;
    // Empty when every decoding read must reject the text.
    std::optional<std::string> decoded;
    friend void PrintTo(const StringCase& c, std::ostream* out) {
        *out << testing::PrintToString(c.input);
    }
};

class StringTable : public testing::TestWithParam<StringCase> {};

// Each reader gets a fresh cursor so one read's advance cannot shift another's start.
TEST_P(StringTable, SkipAndDecode) {
    const StringCase& c = GetParam();
    JsonCursor skipCursor = cursorOver(c.input);
    EXPECT_EQ(probe::skipString(skipCursor), c.skipped) << testing::PrintToString(c.input);
    JsonCursor readCursor = cursorOver(c.input);
    const auto decoded = readString(readCursor);
    EXPECT_EQ(decoded, c.decoded) << testing::PrintToString(c.input);
    std::string scratch;
    JsonCursor viewCursor = cursorOver(c.input);
    // scratch is the buffer passed for readStringView to use. PlainKeyViewsTheInput shows a plain
    // string viewed straight in the input.
    const auto view = readStringView(viewCursor, scratch);
    EXPECT_EQ(view.has_value(), c.decoded.has_value());
    if (view && c.decoded) {
        EXPECT_EQ(*view, *c.decoded);
    }
    // Checked in place and decoded later: the same verdict and the same value.
    JsonCursor inPlaceCursor = cursorOver(c.input);
    StringInPlace inPlace;
    const bool checked = readStringInPlace(inPlaceCursor, inPlace);
    EXPECT_EQ(checked, c.decoded.has_value());
    if (checked && c.decoded) {
        // Starts non-empty to show that decodeInPlace replaces the buffer's content instead of
        // appending to it.
        std::string value = "earlier contents";
        decodeInPlace(inPlace, value);
        EXPECT_EQ(value, *c.decoded);
        // For "\"\"" both the body and the decoded value are empty.
        EXPECT_EQ(inPlace.body.empty(), c.decoded->empty());
    }
    if (c.skipped) {
        // A successful skip consumes the closing quote, so " \t\r\n\"a\"" ends at 6, its full
        // size.
        EXPECT_EQ(skipCursor.position, c.input.size());
    }
    if (decoded) {
        EXPECT_EQ(readCursor.position, c.input.size());
        EXPECT_EQ(viewCursor.position, c.input.size());
        EXPECT_EQ(inPlaceCursor.position, c.input.size());
    }
}

// Raw control bytes below 0x20, including tab, newline and NUL, are rejected even by the skip.
// 0x7F and other printable bytes pass. A form feed or vertical tab before the quote is not
// whitespace.
INSTANTIATE_TEST_SUITE_P(
    Plain, StringTable,
    testing::Values(
        StringCase{R"("")", true, ""s}, StringCase{R"("abc")", true, "abc"s},
        StringCase{" \t\r\n\"a\"", true, "a"s}, StringCase{"\f\"a\"", false, std::nullopt},
        StringCase{"\v\"a\"", false, std::nullopt}, StringCase{"a", false, std::nullopt},
        StringCase{"", false, std::nullopt}, StringCase{"\"", false, std::nullopt},
        StringCase{"\"abc", false, std::nullopt}, StringCase{"'a'", false, std::nullopt},
        StringCase{"\"a\tb\"", false, std::nullopt}, StringCase{"\"a\nb\"", false, std::nullopt},
        StringCase{"\"\x01\"", false, std::nullopt}, StringCase{"\"\x1F\"", false, std::nullopt},
        StringCase{"\"\0\""s, false, std::nullopt}, StringCase{"\"\x7F\"", true, "\x7F"s},
        StringCase{"\" ~\"", true, " ~"s}));

INSTANTIATE_TEST_SUITE_P(
    Escapes, StringTable,
    testing::Values(
        StringCase{R"("\"\\\/\b\f\n\r\t")", true, "\"\\/\b\f\n\r\t"s},
        StringCase{R"("\u00e9")", true, "\xC3\xA9"s}, StringCase{R"("\u00E9")", true, "\xC3\xA9"s},
        StringCase{R"("\u0000")", true, "\0"s}, StringCase{R"("\u0041\u007f")", true, "A\x7F"s},
        StringCase{R"("\u0080\u07ff\u0800\uffff")", true,
                   "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"s},
        StringCase{R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80"s},
        StringCase{R"("\\ud83d\\ude00")", true, "\\ud83d\\ude00"s},
        StringCase{R"("\\\ud83d")", true, std::nullopt},
        StringCase{R"("\uD800\uDC00\uDBFF\uDFFF")", true, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"s},
        StringCase{R"("caf\u00e9 au lait")", true, "caf\xC3\xA9 au lait"s},
        StringCase{R"("a\/b")", true, "a/b"s}, StringCase{R"("\ud83d\u0041")", true, std::nullopt},
        StringCase{R"("\ud83d")", true, std::nullopt},
        StringCase{R"("\ud83dx")", true, std::nullopt},
        StringCase{R"("\ud83d\ud83d")", true, std::nullopt},
        StringCase{R"("\ude00")", true, std::nullopt},
        StringCase{R"("\ude00\ud83d")", true, std::nullopt},
        StringCase{R"("\ud83d\n")", true, std::nullopt},
        StringCase{R"("\ud83d\ude0")", false, std::nullopt},
        StringCase{R"("\x41")", false, std::nullopt},
        StringCase{R"("\U0041")", false, std::nullopt}, StringCase{R"("\a")", false, std::nullopt},
        StringCase{R"("\')", false, std::nullopt}, StringCase{R"("\u12")", false, std::nullopt},
        StringCase{R"("\u12G4")", false, std::nullopt}, StringCase{R"("\u")", false, std::nullopt},
        StringCase{"\"\\", false, std::nullopt}, StringCase{"\"\\\"", false, std::nullopt},
        StringCase{"\"\\n\tx\"", false, std::nullopt},
        StringCase{"\"\\u0041", false, std::nullopt}));

// Decoding reads reject overlong forms (C0 80, E0 80 80, F0 80 80 80), encoded surrogates (ED A0
// 80), anything above U+10FFFF (F4 90, F5), stray continuation bytes and truncated sequences. A
// sequence split by an escape, as in C3 \n A9, is also rejected. The skip accepts all of these. EF
// BB BF in the middle of a string is kept as an ordinary character.
INSTANTIATE_TEST_SUITE_P(Utf8, StringTable,
                         testing::Values(StringCase{"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
                                                    true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s},
                                         StringCase{"\"\xEF\xBB\xBF\xF4\x8F\xBF\xBF\xED\x9F\xBF\"",
                                                    true,
                                                    "\xEF\xBB\xBF\xF4\x8F\xBF\xBF\xED\x9F\xBF"s},
                                         StringCase{"\"\xFF\"", true, std::nullopt},
                                         StringCase{"\"\x80\"", true, std::nullopt},
                                         StringCase{"\"\xC0\x80\"", true, std::nullopt},
                                         StringCase{"\"\xC1\xBF\"", true, std::nullopt},
                                         StringCase{"\"\xE0\x80\x80\"", true, std::nullopt},
                                         StringCase{"\"\xF0\x80\x80\x80\"", true, std::nullopt},
                                         StringCase{"\"\xED\xA0\x80\"", true, std::nullopt},
                                         StringCase{"\"\xF4\x90\x80\x80\"", true, std::nullopt},
                                         StringCase{"\"\xF5\x80\x80\x80\"", true, std::nullopt},
                                         StringCase{"\"\xE2\x82\"", true, std::nullopt},
                                         StringCase{"\"\xC3\"", true, std::nullopt},
                                         StringCase{"\"a\xC3\"", true, std::nullopt},
                                         StringCase{"\"\xC3\\n\xA9\"", true, std::nullopt},
                                         StringCase{"\"\\n\xFF\"", true, std::nullopt},
                                         StringCase{"\"\\n\xC3\xA9\"", true, "\n\xC3\xA9"s},
                                         StringCase{"\"\xC3\xA9\\n\"", true, "\xC3\xA9\n"s}));

// scanStringRun returns the index of the first quote, backslash or byte below 0x20, or the length
// if there is none. The fast scan and the portable scan must agree at every length and offset up
// to 80.
TEST(StringScan, BlockScanMatchesWordScanAtEveryOffset) {
    const std::string special = "\"\\\x00\x01\x1F"s;
    // These bytes include 0x7F and high bytes, which must not stop the run.
    const std::string plain = " !#[]~\x7F\x80\xBF\xC3\xFF\x20\x5B\x5D"s;
    for (std::size_t length = 0; length <= 80; ++length) {
        for (char filler : plain) {
            std::string text(length, filler);
            EXPECT_EQ(scanStringRun(text.data(), length), length);
            EXPECT_EQ(scanStringRunPortable(text.data(), length), length);
            for (std::size_t at = 0; at < length; ++at) {
                for (char stop : special) {
                    text[at] = stop;
                    EXPECT_EQ(scanStringRun(text.data(), length), at) << length << ' ' << at;
                    EXPECT_EQ(scanStringRunPortable(text.data(), length), at)
                        << length << ' ' << at;
                    // A second stop later on must not move the first.
                    if (at + 1 < length) {
                        // Only when the stop is not already in the last position, so this second
                        // quote never overwrites the stop under test.
                        text[length - 1] = '"';
                        EXPECT_EQ(scanStringRun(text.data(), length), at);
                        EXPECT_EQ(scanStringRunPortable(text.data(), length), at);
                        text[length - 1] = filler;
                    }
                    // Restores the filler so the next stop is tested alone.
                    text[at] = filler;
                }
            }
        }
    }
}

TEST(StringScan, LongStringsAcrossBlocks) {
    // Lengths just below, at and above 16 and 64, plus a 4099-byte body, put the closing quote,
    // the escapes and the bad byte in different blocks.
    for (std::size_t length : {15u, 16u, 17u, 63u, 64u, 65u, 200u, 4099u}) {
        std::string body;
        for (std::size_t i = 0; i < length; ++i) body.push_back(static_cast<char>('a' + i % 26));
        const std::string quoted = "\"" + body + "\"";
        JsonCursor cursor = cursorOver(quoted);
        EXPECT_EQ(readString(cursor), body);
        const std::string escaped = "\"" + body + "\\n" + body + "\\u00e9\"";
        cursor = cursorOver(escaped);
        EXPECT_EQ(readString(cursor), body + "\n" + body + "\xC3\xA9");
        // The 0xFF byte makes readString reject the string while skipString still accepts it.
        const std::string bad = "\"" + body + "\xFF\"";
        cursor = cursorOver(bad);
        EXPECT_FALSE(readString(cursor));
        cursor = cursorOver(bad);
        EXPECT_TRUE(probe::skipString(cursor));
    }
}

// The cursor stands after the opening brace; every value is skipped at depth 1.
TEST(WalkObject, KeysInOrderAndTheObjectsShape) {
    struct Case {
        std::string text;
        std::optional<std::vector<std::string>> keys;  // absent: the walk fails
        std::size_t end = 0;                           // where a successful walk leaves the cursor
    };
    const Case cases[] = {
        {"}", std::vector<std::string>{}, 1},
        {" \t}x", std::vector<std::string>{}, 3},
        {R"( "a" : 1 , "b\u0063":[] ,"a":"x"})", std::vector<std::string>{"a", "bc", "a"}, 33},
        {R"("a":1,})", std::nullopt},
        {R"("a" 1})", std::nullopt},
        {R"("a":1 "b":2})", std::nullopt},
        {R"("a":})", std::nullopt},
        {R"(a:1})", std::nullopt},
        {R"("a":1)", std::nullopt},
        {R"("\ud800":1})", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        JsonCursor cursor = cursorOver(c.text);
        std::string scratch;
        std::vector<std::string> keys;
        // walkObject hands each key to the callback, which must consume the value from the same
        // cursor. The walk then expects a comma or a closing brace.
        const bool walked = walkObject(cursor, scratch, [&](std::string_view key) {
            keys.emplace_back(key);
            return skipValue(cursor, 1);
        });
        EXPECT_EQ(walked, c.keys.has_value()) << c.text;
        if (walked && c.keys) {
            EXPECT_EQ(keys, *c.keys) << c.text;
            EXPECT_EQ(cursor.position, c.end) << c.text;
        }
    }
    JsonCursor cursor = cursorOver(R"("a":1,"b":2})");
    std::string scratch;
    std::size_t members = 0;
    // The first call returns false because 1 > 1 is false, and the walk ends at once without
    // reaching the second member.
    EXPECT_FALSE(walkObject(cursor, scratch, [&](std::string_view) { return ++members > 1; }));
    EXPECT_EQ(members, 1u) << "a member that fails ends the walk";
}

// Everything one text gives a string read, on one path, scanned or looked up in the
// text's string index.
struct StringVerdicts {
    // Each field is empty when its read rejected the text.
    std::optional<std::size_t> skipEnd;
    std::optional<std::string> decoded;
    std::optional<std::size_t> decodedEnd;
    std::optional<std::string> viewed;
    std::optional<std::size_t> inPlaceEnd;  // where a check in place leaves the cursor
    std::optional<std::string> inPlace;     // checked in place, decoded afterwards
    std::optional<std::size_t> arrayEnd;    // the text as the first element of an array

    // Lets one EXPECT_EQ compare all seven verdicts and print every field on a mismatch.
    bool operator==(const StringVerdicts&) const = default;
};

StringVerdicts judgeString(const std::string& text, bool indexed) {
    std::vector<StringBlock> storage;
    // indexStrings may return nothing. Then strings stays null and the reads scan even when
    // indexed is requested.
    const std::optional<StringIndex> index = indexStrings(text, storage);
    const StringIndex* strings = indexed && index ? &*index : nullptr;
    // Each call gives a fresh cursor at 0 with the same index, so the reads cannot affect one
    // another.
    const auto cursor = [&] { return JsonCursor{text.data(), text.size(), 0, strings}; };
    StringVerdicts v;
    if (JsonCursor c = cursor(); probe::skipString(c)) v.skipEnd = c.position;
    if (JsonCursor c = cursor(); auto decoded = readString(c)) {
        v.decoded = decoded;
        v.decodedEnd = c.position;
    }
    std::string scratch;
    if (JsonCursor c = cursor(); auto viewed = readStringView(c, scratch))
        v.viewed = std::string(*viewed);
    // Non-empty so the comparison shows the decode replaced the content.
    std::string into = "earlier contents that the decoding replaces";
    StringInPlace inPlace;
    if (JsonCursor c = cursor(); readStringInPlace(c, inPlace)) {
        v.inPlaceEnd = c.position;
        // Only a string that every read accepts is decoded: decoding trusts the check.
        if (c.position == v.decodedEnd) {
            decodeInPlace(inPlace, into);
            v.inPlace = into;
        }
    }
    // Puts the text in front of ",1" inside an array, so skipValue reaches it through the
    // container path. That copy gets its own index, built over the array's bytes.
    const std::string array = "[" + text + ",1]";
    std::vector<StringBlock> arrayStorage;
    const std::optional<StringIndex> arrayIndex = indexStrings(array, arrayStorage);
    JsonCursor a{array.data(), array.size(), 0, indexed && arrayIndex ? &*arrayIndex : nullptr};
    if (skipValue(a, 1)) v.arrayEnd = a.position;
    return v;
}

// Saves the active reader path when constructed and forces it back when destroyed, however the
// test body ends, so a forced path does not carry into later tests.
class ActivePath {
  public:
    ActivePath() : previous_(activeReaderPath()) {}
    ~ActivePath() { forceReaderPath(previous_); }

  private:
    ReaderPath previous_;
};

// The block scans, escapes with their carry, \u digits and non-ASCII bytes included,
// wherever they fall against the 16-, 32- and 64-byte blocks: every path, scanned and
// indexed, judges as the portable scan does.
TEST(StringPaths, AgreeAroundBlockBoundaries) {
    const ActivePath restore;
    // Escaped quotes behind 1 to 4 backslashes test how an escape carries from one block to the
    // next. 70 backslashes and then n is 35 escaped backslashes followed by a plain n.
    const std::string fragments[] = {"",
                                     "\\\"",
                                     "\\\\",
                                     "\\\\\\\"",
                                     "\\\\\\\\\"",
                                     "\\u00e9",
                                     "\\ud83d\\ude00",
                                     "\\\\ud83d\\\\ude00",
                                     "\\\\\\ud83d\\ude00\\\\",
                                     "\\u0041\\ude00",
                                     "\\ud83d",
                                     "\\ude00x",
                                     "\\u12",
                                     "\\u12G4",
                                     "\\x",
                                     "\t",
                                     "\x7F",
                                     "\xFF",
                                     "\xC3\xA9",
                                     "\xE6\x97\xA5",
                                     "\xC3",
                                     "\\/\\b\\f\\n\\r\\t",
                                     std::string(70, '\\') + "n"};
    // Bytes placed after the closing quote, or in its place for unclosed shapes, where "\t\"" or
    // "\\\"\"" can decide the verdict.
    const std::string tails[] = {"", "\\x", "\t\"", "\\\"\"", "\\u"};
    std::size_t compared = 0;
    // Padding from 0 to 140 bytes slides each fragment across more than two 64-byte blocks.
    for (std::size_t before = 0; before <= 140; ++before) {
        for (const std::string& fragment : fragments) {
            for (const std::string& tail : tails) {
                // The three shapes are a closed string, an unclosed string ended only by the tail,
                // and a string led by a space with padding after the fragment.
                for (const std::string& text :
                     {"\"" + std::string(before, 'a') + fragment + "\"" + tail,
                      "\"" + std::string(before, 'a') + fragment + tail,
                      " \"" + fragment + std::string(before, 'b') + "\"" + tail}) {
                    // Unindexed portable scanning is the reference every other path and mode must
                    // match.
                    forceReaderPath(ReaderPath::Portable);
                    const StringVerdicts expected = judgeString(text, false);
                    for (ReaderPath path : availableReaderPaths()) {
                        forceReaderPath(path);
                        for (bool indexed : {false, true}) {
                            EXPECT_EQ(judgeString(text, indexed), expected)
                                << readerPathName(path) << (indexed ? " indexed " : " scanned ")
                                << testing::PrintToString(text);
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    // Fails if availableReaderPaths gave no path, which would otherwise let the test pass without
    // comparing anything.
    EXPECT_GT(compared, 0u);
}

// A string read in place and decoded into one buffer after another: the buffer's
// content is replaced, no allocation is made, and the buffer is kept.
TEST(DecodeInPlace, ReplacesTheContentInTheCapacityItHas) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"\"" + std::string(300, 'p') + "\"", std::string(300, 'p')},
        {"\"caf\\u00e9 \\ud83d\\ude00 " + std::string(100, 'e') + "\\n\"",
         "caf\xC3\xA9 \xF0\x9F\x98\x80 " + std::string(100, 'e') + "\n"},
        {"\"\xE6\x97\xA5\xE6\x9C\xAC " + std::string(200, 'j') + "\"",
         "\xE6\x97\xA5\xE6\x9C\xAC " + std::string(200, 'j')},
        {"\"\"", ""},
        {"\"\\ud800\"", std::nullopt},
        {"\"\xFF\"", std::nullopt},
    };
    std::string out;
    // 1024 bytes is more than the longest decoded case (300 bytes), so no decode needs to grow the
    // string. Its data pointer is kept to show it never moves.
    out.reserve(1024);
    const char* const buffer = out.data();
    for (const Case& c : cases) {
        // The first validation of long UTF-8 sets up the library's validators once.
        StringInPlace warmUp;
        JsonCursor warmUpCursor = cursorOver(c.text);
        readStringInPlace(warmUpCursor, warmUp);
        JsonCursor cursor = cursorOver(c.text);
        // Counted after the warm-up, so only this read and decode are measured.
        const std::size_t before = allocationCount;
        StringInPlace text;
        const bool read = readStringInPlace(cursor, text);
        if (read) decodeInPlace(text, out);
        // No allocation is allowed whether the check succeeds or fails.
        EXPECT_EQ(allocationCount, before) << c.text;
        EXPECT_EQ(read, c.decoded.has_value()) << c.text;
        if (read && c.decoded) {
            EXPECT_EQ(out, *c.decoded);
            EXPECT_EQ(cursor.position, c.text.size());
        }
        // Checked after every case, including the rejected ones, which do not decode.
        EXPECT_EQ(out.data(), buffer) << "the buffer is kept";
    }
}

// The four digits of a \u escape: either case, exactly four, nothing else.
TEST(ReadString, UnicodeEscapeDigits) {
    struct Case {
        std::string input;
        std::optional<std::string> decoded;
    };
    for (const Case& c :
         {Case{"\\u0000", "\0"s}, Case{"\\u00e9", "\xC3\xA9"}, Case{"\\uFFFF", "\xEF\xBF\xBF"},
          Case{"\\uaBcD", "\xEA\xAF\x8D"},
          Case{"\\u12345",
               "\xE1\x88\xB4"
               "5"},
          Case{"\\u123", std::nullopt}, Case{"\\u", std::nullopt}, Case{"\\u12g4", std::nullopt},
          Case{"\\u-123", std::nullopt}, Case{"\\u 123", std::nullopt}}) {
        const std::string quoted = "\"" + c.input + "\"";
        JsonCursor cursor = cursorOver(quoted);
        EXPECT_EQ(readString(cursor), c.decoded) << c.input;
    }
}

TEST(AppendCodePoint, EachEncodedLength) {
    struct Case {
        char32_t codePoint;
        std::string bytes;
    };
    // The cases sit on each UTF-8 length boundary: 0x7F|0x80, 0x7FF|0x800, 0xFFFF|0x10000, and the
    // top value 0x10FFFF. For example, 0x80 becomes 110 00010, 10 000000, which is C2 80.
    for (const Case& c :
         {Case{0x0, "\0"s}, Case{0x41, "A"}, Case{0x7F, "\x7F"}, Case{0x80, "\xC2\x80"},
          Case{0x7FF, "\xDF\xBF"}, Case{0x800, "\xE0\xA0\x80"}, Case{0xFFFD, "\xEF\xBF\xBD"},
          Case{0xFFFF, "\xEF\xBF\xBF"}, Case{0x10000, "\xF0\x90\x80\x80"},
          Case{0x1F600, "\xF0\x9F\x98\x80"}, Case{0x10FFFF, "\xF4\x8F\xBF\xBF"}}) {
        // Starts with "x" to show that the bytes are appended after existing content.
        std::string out = "x";
        appendCodePoint(out, c.codePoint);
        EXPECT_EQ(out, "x" + c.bytes) << static_cast<unsigned>(c.codePoint);
    }
}

TEST(ReaderAllocation, SkippingNeverAllocates) {
    const std::string document = R"({"a":[1,2.5e3,true,null,{"b":"x\ny\u00e9\ud800"}],"c":")" +
                                 std::string(5000, 'z') + "\xFF\"," + R"("d":{"e":[[],{}]}})";
    JsonCursor cursor = cursorOver(document);
    const std::size_t before = allocationCount;
    EXPECT_TRUE(skipValue(cursor, 1));
    JsonCursor stringCursor = cursorOver(R"("plain \"escaped\" \u0041")");
    EXPECT_TRUE(probe::skipString(stringCursor));
    EXPECT_EQ(allocationCount, before);
}

TEST(ReaderAllocation, PlainStringIsCopiedOnceIntoAnExactlySizedString) {
    const std::string body(1000, 'q');
    const std::string quoted = "\"" + body + "\"";
    JsonCursor cursor = cursorOver(quoted);
    const std::size_t before = allocationCount;
    const auto decoded = readString(cursor);
    // Exactly one allocation, and a capacity equal to the body size shows the string was never
    // grown or over-reserved.
    EXPECT_EQ(allocationCount, before + 1);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->capacity(), body.size());
}

TEST(ReaderAllocation, EscapedStringIsDecodedInOneAllocation) {
    const std::string quoted = "\"" + std::string(100, 'q') + "\\n" + std::string(10, 'r') + "\"";
    JsonCursor cursor = cursorOver(quoted);
    const std::size_t before = allocationCount;
    const auto decoded = readString(cursor);
    ASSERT_TRUE(decoded);
    // The \n escape still costs only one allocation, so the result is not built up by repeated
    // growth.
    EXPECT_EQ(allocationCount, before + 1);
    EXPECT_EQ(*decoded, std::string(100, 'q') + "\n" + std::string(10, 'r'));
}

TEST(ReaderAllocation, PlainKeyViewsTheInput) {
    const std::string text = R"("sessionId": 1)";
    std::string scratch;
    JsonCursor cursor = cursorOver(text);
    const std::size_t before = allocationCount;
    const auto key = readStringView(cursor, scratch);
    EXPECT_EQ(allocationCount, before);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "sessionId");
    // The view starts one byte into the input, just after the opening quote, so the key is neither
    // copied nor stored in scratch.
    EXPECT_EQ(key->data(), text.data() + 1);
}

}  // namespace
}  // namespace orva
