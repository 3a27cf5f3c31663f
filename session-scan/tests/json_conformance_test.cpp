// Runs every file of the public JSON parsing test suite through the reader:
// y_ files must be accepted, n_ files rejected; for the implementation-defined
// i_ files, and the transform files, the verdicts this reader gives on purpose are
// listed below with the reason.
#include "json_reader.h"
#include "record_fields.h"
#include "scanner_probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef ORVA_JSON_TEST_SUITE
#error "ORVA_JSON_TEST_SUITE must name the JSON parsing test suite directory"
#endif

namespace orva {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The name of one suite file and its raw bytes, kept as read.
struct SuiteFile {
    std::string name;
    std::string bytes;
};

// Only regular files are taken, read in binary so that byte order marks, NULs and carriage returns
// arrive unchanged; the list is sorted by name so failures appear in a stable order.
std::vector<SuiteFile> loadDirectory(const fs::path& directory) {
    std::vector<SuiteFile> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back(
            {entry.path().filename().string(),
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

// What the reader makes of one file.
struct Verdicts {
    bool skipped = false;           // one value at depth 1, then only JSON whitespace
    bool skippedAsMember = false;   // the same text as the value of an unknown record member
    std::optional<bool> extracted;  // top-level objects only: extractRecordFields gave a record
    std::optional<std::string>
        decoded;  // texts that are one string in an array: what readString gives
    // Set when the text is exactly an opening bracket, one string, a closing bracket and JSON
    // whitespace; it is set whether or not decoding succeeds.
    bool singleString = false;
};

Verdicts judge(const std::string& bytes) {
    Verdicts v;
    JsonCursor cursor{bytes.data(), bytes.size(), 0};
    // skipValue is called at depth 1, and the value counts as skipped only if nothing but
    // whitespace follows it, so any trailing bytes make skipped false.
    v.skipped = skipValue(cursor, 1);
    skipJsonWhitespace(cursor);
    v.skipped = v.skipped && cursor.position == cursor.length;

    // The text becomes the value of an unknown member, "member", which extractRecordFields must
    // skip rather than decode; expectConsistent then requires the same verdict as the bare skip.
    v.skippedAsMember = probe::extractRecordFields("{\"member\":" + bytes + "}").has_value();

    // A second cursor finds the first non-whitespace byte, which decides which of the later checks
    // apply.
    JsonCursor start{bytes.data(), bytes.size(), 0};
    skipJsonWhitespace(start);
    if (start.position < start.length && bytes[start.position] == '{') {
        v.extracted = probe::extractRecordFields(bytes).has_value();
    }

    // [ string ] and nothing else
    if (start.position < start.length && bytes[start.position] == '[') {
        // inner starts just after the bracket, and probe::skipString checks string syntax only;
        // readString runs only after the whole bracketed shape has been confirmed.
        JsonCursor inner{bytes.data(), bytes.size(), start.position + 1};
        if (probe::skipString(inner)) {
            skipJsonWhitespace(inner);
            if (inner.position < inner.length && bytes[inner.position] == ']') {
                ++inner.position;
                skipJsonWhitespace(inner);
                if (inner.position == inner.length) {
                    v.singleString = true;
                    // Decoding starts at the same place as skipString did, so both see the same
                    // string.
                    JsonCursor read{bytes.data(), bytes.size(), start.position + 1};
                    v.decoded = readString(read);
                }
            }
        }
    }
    return v;
}

// Files whose verdict is this reader's own choice. decodes: for one-string texts,
// whether readString gives a string; extracts: for object texts.
struct Chosen {
    bool skipped;
    std::optional<bool> decodes;
    std::optional<bool> extracts;
    // The reason is attached to every check on the file through SCOPED_TRACE, so a failure says
    // why that verdict was chosen.
    const char* reason;
};

const char* const NUMBERS_NOT_CONVERTED =
    "numbers are checked for syntax only and never converted, so no range applies";
const char* const SKIP_IGNORES_UTF8 =
    "skipped text is checked for JSON syntax only; decoding checks UTF-8 and surrogate pairing and "
    "gives absent";
const char* const NOT_UTF8_INPUT =
    "UTF-16 input: its first or second byte cannot start a JSON value";

const std::map<std::string, Chosen>& chosenVerdicts() {
    // Each i_ file must have an entry here, and the count check in the i_ test catches an entry
    // that names no file. The table is a function-local static, so it is built once.
    static const std::map<std::string, Chosen> table = {
        {"i_number_double_huge_neg_exp.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_number_huge_exp.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_number_neg_int_huge_exp.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_number_pos_double_huge_exp.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_number_real_neg_overflow.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_number_real_pos_overflow.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_number_real_underflow.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_number_too_big_neg_int.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_number_too_big_pos_int.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_number_very_big_negative_int.json", {true, {}, {}, NUMBERS_NOT_CONVERTED}},
        {"i_object_key_lone_2nd_surrogate.json",
         {true,
          {},
          false,
          "skipping accepts the lone low surrogate; record keys are decoded, and it cannot be"}},
        {"i_string_1st_surrogate_but_2nd_missing.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_1st_valid_surrogate_2nd_invalid.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_UTF-16LE_with_BOM.json", {false, {}, {}, NOT_UTF8_INPUT}},
        {"i_string_UTF-8_invalid_sequence.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_UTF8_surrogate_U+D800.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_incomplete_surrogate_and_escape_valid.json",
         {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_incomplete_surrogate_pair.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_incomplete_surrogates_escape_valid.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_invalid_lonely_surrogate.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_invalid_surrogate.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_invalid_utf-8.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_inverted_surrogates_U+1D11E.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_iso_latin_1.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_lone_second_surrogate.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_lone_utf8_continuation_byte.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_not_in_unicode_range.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_overlong_sequence_2_bytes.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_overlong_sequence_6_bytes.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_overlong_sequence_6_bytes_null.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_truncated-utf-8.json", {true, false, {}, SKIP_IGNORES_UTF8}},
        {"i_string_utf16BE_no_BOM.json", {false, {}, {}, NOT_UTF8_INPUT}},
        {"i_string_utf16LE_no_BOM.json", {false, {}, {}, NOT_UTF8_INPUT}},
        {"i_structure_500_nested_arrays.json",
         {false, {}, {}, "500 levels exceed the 256-level nesting limit"}},
        {"i_structure_UTF-8_BOM_empty_object.json",
         {false, {}, {}, "a byte order mark is not JSON whitespace and cannot start a value"}},
    };
    return table;
}

// ORVA_JSON_TEST_SUITE comes from the build; the #error above stops compilation when it is not
// defined.
const fs::path SUITE = ORVA_JSON_TEST_SUITE;

class JsonTestSuite : public testing::Test {
  protected:
    // A missing suite marks every test in the fixture as skipped rather than failed.
    void SetUp() override {
        if (!fs::is_directory(SUITE / "test_parsing")) {
            GTEST_SKIP() << "JSON parsing test suite not present at " << SUITE.string();
        }
    }
};

// Syntax verdicts agree whichever way a text reaches the reader.
void expectConsistent(const SuiteFile& file, const Verdicts& v) {
    // The two routes to skipping must agree, and a text that extracts as a record must also be
    // skipped, so record extraction never accepts a text that skipping rejects.
    EXPECT_EQ(v.skippedAsMember, v.skipped) << file.name;
    if (v.extracted == true) {
        EXPECT_TRUE(v.skipped) << file.name;
    }
}

TEST_F(JsonTestSuite, AcceptedTextsAreAccepted) {
    std::size_t count = 0;
    for (const SuiteFile& file : loadDirectory(SUITE / "test_parsing")) {
        // rfind with position 0 checks only for the prefix at the start of the name.
        if (file.name.rfind("y_", 0) != 0) continue;
        ++count;
        const Verdicts v = judge(file.bytes);
        EXPECT_TRUE(v.skipped) << file.name;
        if (v.extracted) {
            EXPECT_TRUE(*v.extracted) << file.name;
        }
        if (v.singleString) {
            EXPECT_TRUE(v.decoded) << file.name;
        }
        expectConsistent(file, v);
    }
    // The minimum count keeps a wrong or empty directory from passing with no files checked.
    EXPECT_GE(count, 90u);
}

TEST_F(JsonTestSuite, RejectedTextsAreRejected) {
    std::size_t count = 0;
    for (const SuiteFile& file : loadDirectory(SUITE / "test_parsing")) {
        if (file.name.rfind("n_", 0) != 0) continue;
        ++count;
        const Verdicts v = judge(file.bytes);
        EXPECT_FALSE(v.skipped) << file.name;
        if (v.extracted) {
            EXPECT_FALSE(*v.extracted) << file.name;
        }
        expectConsistent(file, v);
    }
    // As with the accepted files, a floor on the count stops an empty or wrong directory from
    // passing with no files checked.
    EXPECT_GE(count, 180u);
}

TEST_F(JsonTestSuite, ImplementationDefinedTextsGetTheChosenVerdict) {
    std::size_t count = 0;
    for (const SuiteFile& file : loadDirectory(SUITE / "test_parsing")) {
        if (file.name.rfind("i_", 0) != 0) continue;
        ++count;
        const auto chosen = chosenVerdicts().find(file.name);
        // A file with no entry fails, but the loop continues so that every missing entry is
        // reported in one run.
        if (chosen == chosenVerdicts().end()) {
            ADD_FAILURE() << file.name << " has no chosen verdict";
            continue;
        }
        const Chosen& c = chosen->second;
        const Verdicts v = judge(file.bytes);
        SCOPED_TRACE(file.name + ": " + c.reason);
        EXPECT_EQ(v.skipped, c.skipped);
        // The optionals are compared whole: a text that is not an object leaves extracted absent,
        // and its entry must leave extracts absent too.
        EXPECT_EQ(v.extracted, c.extracts);
        // decodes is given exactly for texts with the one-string shape, so its presence must match
        // singleString.
        EXPECT_EQ(v.singleString, c.decodes.has_value());
        if (c.decodes) {
            EXPECT_EQ(v.decoded.has_value(), *c.decodes);
        }
        expectConsistent(file, v);
    }
    // Every i_ file is counted, even one with no entry, so a count that differs from the table
    // size means the table names a file the suite lacks.
    EXPECT_EQ(count, chosenVerdicts().size())
        << "a chosen verdict names a file that is not in the suite";
}

// Valid texts whose values parsers tend to read differently: all are skipped, and
// decoding keeps what JSON says or, for unpaired surrogates, gives absent.
TEST_F(JsonTestSuite, TransformTexts) {
    // The texts whose only content is one string, mapped to what readString must give; the "s"
    // suffix keeps the embedded NUL in "A\0B", and the invalid-codepoint texts must decode to
    // absent.
    const std::map<std::string, std::optional<std::string>> decodedStrings = {
        {"string_1_escaped_invalid_codepoint.json", std::nullopt},
        {"string_1_invalid_codepoint.json", std::nullopt},
        {"string_2_escaped_invalid_codepoints.json", std::nullopt},
        {"string_2_invalid_codepoints.json", std::nullopt},
        {"string_3_escaped_invalid_codepoints.json", std::nullopt},
        {"string_3_invalid_codepoints.json", std::nullopt},
        {"string_with_escaped_NULL.json", "A\0B"s},
    };
    const auto files = loadDirectory(SUITE / "test_transform");
    ASSERT_FALSE(files.empty());
    std::size_t strings = 0;
    for (const SuiteFile& file : files) {
        const Verdicts v = judge(file.bytes);
        EXPECT_TRUE(v.skipped) << file.name;
        if (v.extracted) {
            EXPECT_TRUE(*v.extracted) << file.name;
        }
        expectConsistent(file, v);
        const auto expected = decodedStrings.find(file.name);
        // Every one-string transform file must be listed, and the final count shows every listed
        // file was found.
        EXPECT_EQ(v.singleString, expected != decodedStrings.end()) << file.name;
        if (expected != decodedStrings.end()) {
            ++strings;
            EXPECT_EQ(v.decoded, expected->second) << file.name;
        }
    }
    EXPECT_EQ(strings, decodedStrings.size());
}

// The object texts as chat records: duplicate keys and normalisation forms.
TEST_F(JsonTestSuite, TransformObjectsAsRecords) {
    // Each object_ text must extract, and its fields must equal a default-constructed RecordFields
    // whatever duplicate keys or normalisation forms it holds.
    const auto files = loadDirectory(SUITE / "test_transform");
    for (const SuiteFile& file : files) {
        if (file.name.rfind("object_", 0) != 0) continue;
        const auto fields = probe::extractRecordFields(file.bytes);
        ASSERT_TRUE(fields) << file.name;
        EXPECT_EQ(*fields, RecordFields{}) << file.name << ": none of its keys is a record member";
    }
}

}  // namespace
}  // namespace orva
