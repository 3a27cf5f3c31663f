/*
 * Tests how one JSON line becomes a RecordFields: the kept top-level strings, the systemPayload
 * members, the first part text of message.parts, and the flags that record non-string values. Each
 * RecordCase pairs a line with an edit that turns a default record into the expected one, or with
 * no edit when extraction must fail. RecordTable runs every case twice: once through
 * probe::extractRecordFields, and once through extractRecordFieldsInto on a record left full by an
 * earlier line. The remaining tests cover cutting lines with nextIndexedLine, reusing a record
 * without allocating, decoding and owning RecordString values, and extraction from several threads
 * at once.
 */
#include "record_fields.h"

#include <gtest/gtest.h>

#include "allocation_counter.h"
#include "scanner_probes.h"
#include "text.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orva {

// Readable failure output: every field by name, absent shown as such.
void PrintTo(const RecordFields& f, std::ostream* out);
// GoogleTest finds this overload by argument-dependent lookup in orva, so failed EXPECT_EQ
// comparisons of records print through it. Payload members are printed under their member names
// alone, without a systemPayload prefix.
void PrintTo(const RecordFields& f, std::ostream* out) {
    // A present value is printed through PrintToString of a std::string copy, so it appears quoted
    // and with escapes. This keeps a present empty string ("") apart from an absent one
    // ("absent").
    const auto field = [out](const char* name, const RecordString& value) {
        *out << name << '=' << (value ? testing::PrintToString(std::string(*value)) : "absent")
             << ' ';
    };
    field("sessionId", f.sessionId);
    field("cwd", f.cwd);
    field("timestamp", f.timestamp);
    field("gitBranch", f.gitBranch);
    field("type", f.type);
    field("subtype", f.subtype);
    field("parentSessionId", f.systemPayload.parentSessionId);
    field("sourceType", f.systemPayload.sourceType);
    field("sourceId", f.systemPayload.sourceId);
    field("engine", f.systemPayload.engine);
    field("displayText", f.systemPayload.displayText);
    field("messageText", f.messageText);
    *out << "hasDisplayText=" << f.systemPayload.hasDisplayText
         << " gitBranchNonString=" << f.gitBranchNonString << " hasSubtype=" << f.hasSubtype
         << " partTextNonString=" << f.partTextNonString;
}

namespace {

using namespace std::string_literals;

// expect fills in what differs from a fresh record; no expect means no record.
struct RecordCase {
    // The case's name becomes the test name's suffix through caseName.
    const char* name;
    std::string line;
    // An empty function means the line must yield no record. Otherwise it is applied to a default
    // RecordFields to build the expected record.
    std::function<void(RecordFields&)> expect;
    // Only the name is printed, so a failing case does not dump lines such as the 257-deep nested
    // arrays.
    friend void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }
};

// GoogleTest requires these names to be unique within one instantiation and made of letters,
// digits or underscores. Each instantiation below has its own prefix, so "String" can appear in
// both Shape and SystemPayload.
std::string caseName(const testing::TestParamInfo<RecordCase>& info) {
    return info.param.name;
}

class RecordTable : public testing::TestWithParam<RecordCase> {};

// Uses the probe, which returns an optional record: empty when the line is rejected.
TEST_P(RecordTable, Extracts) {
    const RecordCase& c = GetParam();
    const auto fields = probe::extractRecordFields(c.line);
    // The early return keeps the expected-record branch from dereferencing an empty optional.
    if (!c.expect) {
        EXPECT_FALSE(fields) << c.line;
        return;
    }
    // ASSERT stops the test here, so *fields below is never read from an empty optional.
    ASSERT_TRUE(fields) << c.line;
    RecordFields expected;
    c.expect(expected);
    EXPECT_EQ(*fields, expected) << c.line;
}

// A record with every string present and every flag set, as a line before may leave
// it: extraction into it must give the same record as extraction into a fresh one.
const std::string EVERYTHING_LINE =
    R"({"sessionId":"s0","cwd":"/c0","timestamp":"t0","gitBranch":"b0","type":"y0",)"
    R"("subtype":"u0","systemPayload":{"parentSessionId":"p0","sourceType":"st0",)"
    R"("sourceId":"si0","engine":"e0","displayText":"d0"},"message":{"parts":[{"text":"m0"}]}})";

// Every earlier value must be replaced or cleared by the new line. For example, CwdNull expects
// FRESH, so the "/c0" left by EVERYTHING_LINE must be gone.
TEST_P(RecordTable, ExtractsIntoAUsedRecord) {
    const RecordCase& c = GetParam();
    RecordFields fields;
    ASSERT_TRUE(extractRecordFieldsInto(EVERYTHING_LINE, fields));
    // EVERYTHING_LINE has a string gitBranch and a string part text, so it sets neither flag; they
    // are set by hand so that every field starts non-default.
    fields.gitBranchNonString = fields.partTextNonString = true;
    const bool extracted = extractRecordFieldsInto(c.line, fields);
    // The return value must match whether the case expects a record at all.
    EXPECT_EQ(extracted, static_cast<bool>(c.expect)) << c.line;
    // After a rejected line, the record's contents are left unchecked.
    if (!extracted || !c.expect) return;
    RecordFields expected;
    c.expect(expected);
    EXPECT_EQ(fields, expected) << c.line;
}

// An empty std::function converts to false, which marks the case as "no record".
const auto NONE = std::function<void(RecordFields&)>{};
// Expects the default record: the line is accepted but yields nothing.
const auto FRESH = [](RecordFields&) {};

// Builds a value nested `levels` deep. For example, 3 gives "[[[]]]".
std::string nestedArrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// The line must be exactly one object, with only space, tab, CR or LF around it. A byte order
// mark, a form feed, a comma or a second value makes it fail. Skipped values are still checked for
// syntax, so [1,], 01 and tru reject the line even though their members are never kept.
INSTANTIATE_TEST_SUITE_P(
    Shape, RecordTable,
    testing::Values(
        RecordCase{"EmptyObject", "{}", FRESH}, RecordCase{"BlankObject", "{ \t\r\n}", FRESH},
        RecordCase{"WhitespaceAround", " \t{\"cwd\" : \"a\" }\r\n ",
                   [](RecordFields& f) { f.cwd = "a"; }},
        RecordCase{"Array", R"([{"cwd":"a"}])", NONE}, RecordCase{"String", R"("cwd")", NONE},
        RecordCase{"Number", "1", NONE}, RecordCase{"Blank", " \t", NONE},
        RecordCase{"Empty", "", NONE}, RecordCase{"CommaAfter", "{},", NONE},
        RecordCase{"TextAfter", R"({"cwd":"a"} x)", NONE}, RecordCase{"SecondObject", "{}{}", NONE},
        RecordCase{"FormFeedAfter", "{}\f", NONE},
        RecordCase{"ByteOrderMark", "\xEF\xBB\xBF{}", NONE},
        RecordCase{"FormFeedInside", "{\f}", NONE},
        RecordCase{"TrailingComma", R"({"cwd":"a",})", NONE},
        RecordCase{"MissingColon", R"({"cwd" "a"})", NONE},
        RecordCase{"MissingComma", R"({"cwd":"a" "type":"b"})", NONE},
        RecordCase{"MissingBrace", R"({"cwd":"a")", NONE},
        RecordCase{"NoValue", R"({"cwd":})", NONE},
        RecordCase{"LineEndsAfterColon", R"({"cwd":  )", NONE},
        RecordCase{"LineEndsInString", R"({"cwd":"abc)", NONE},
        RecordCase{"NonStringKey", R"({cwd:"a"})", NONE},
        RecordCase{"BadSkippedValue", R"({"other":[1,],"cwd":"a"})", NONE},
        RecordCase{"BadSkippedNumber", R"({"other":01})", NONE},
        RecordCase{"TruncatedLiteral", R"({"other":tru})", NONE}),
    caseName);

// A kept field takes a value only if that value is a string. For a repeated key, the last
// occurrence decides: "a" then 5 leaves sessionId absent. A non-string gitBranch sets
// gitBranchNonString, and a later string clears it again. hasSubtype is set by any subtype value.
// Keys match only after decoding and only exactly, case included.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, RecordTable,
    testing::Values(
        RecordCase{
            "AllStrings",
            R"({"sessionId":"s","cwd":"/w","timestamp":"2024","gitBranch":"main","type":"user","subtype":"x"})",
            [](RecordFields& f) {
                f.sessionId = "s";
                f.cwd = "/w";
                f.timestamp = "2024";
                f.gitBranch = "main";
                f.type = "user";
                f.subtype = "x";
                // hasSubtype goes with any subtype value, a string one included.
                f.hasSubtype = true;
            }},
        RecordCase{"CwdNull", R"({"cwd":null})", FRESH},
        RecordCase{"CwdEmpty", R"({"cwd":""})", [](RecordFields& f) { f.cwd = ""; }},
        RecordCase{"CwdObject", R"({"cwd":{"cwd":"x"}})", FRESH},
        RecordCase{"TypeArray", R"({"type":["user"]})", FRESH},
        RecordCase{"TimestampNumber", R"({"timestamp":1700000000})", FRESH},
        RecordCase{"SecondSessionIdWins", R"({"sessionId":"a","sessionId":"b"})",
                   [](RecordFields& f) { f.sessionId = "b"; }},
        RecordCase{"SecondSessionIdNumber", R"({"sessionId":"a","sessionId":5})", FRESH},
        RecordCase{"SessionIdAfterNull", R"({"sessionId":null,"sessionId":"b"})",
                   [](RecordFields& f) { f.sessionId = "b"; }},
        RecordCase{"GitBranchNull", R"({"gitBranch":null})",
                   [](RecordFields& f) { f.gitBranchNonString = true; }},
        RecordCase{"GitBranchFalse", R"({"gitBranch":false})",
                   [](RecordFields& f) { f.gitBranchNonString = true; }},
        RecordCase{"GitBranchNullThenString", R"({"gitBranch":null,"gitBranch":"dev"})",
                   [](RecordFields& f) { f.gitBranch = "dev"; }},
        RecordCase{"GitBranchStringThenNull", R"({"gitBranch":"dev","gitBranch":[]})",
                   [](RecordFields& f) { f.gitBranchNonString = true; }},
        RecordCase{"SubtypeNull", R"({"subtype":null})",
                   [](RecordFields& f) { f.hasSubtype = true; }},
        RecordCase{"SubtypeStringThenNumber", R"({"subtype":"a","subtype":1})",
                   [](RecordFields& f) { f.hasSubtype = true; }},
        RecordCase{"EscapedKey", R"({"c\u0077d":"/x","\u0074ype":"t"})",
                   [](RecordFields& f) {
                       f.cwd = "/x";
                       f.type = "t";
                   }},
        RecordCase{"EscapedValue", R"({"cwd":"C:\\dir\u00e9\n"})",
                   [](RecordFields& f) { f.cwd = "C:\\dir\xC3\xA9\n"; }},
        RecordCase{"KeysAreCaseSensitive", R"({"CWD":"a","Type":"b","sessionid":"c"})", FRESH},
        RecordCase{"KeyPrefixesDoNotMatch", R"({"cw":"a","cwdx":"b","types":"c"})", FRESH},
        RecordCase{"UnknownMembersSkipped", R"({"a":1,"b":[true,{"c":null}],"d":"e","f":-0.5e3})",
                   FRESH},
        RecordCase{
            "NestedSessionIdNotRead",
            R"({"message":{"sessionId":"m"},"other":{"sessionId":"o","cwd":"c"},"x":[{"sessionId":"a"}]})",
            FRESH},
        RecordCase{"PayloadSessionIdNotRead", R"({"systemPayload":{"sessionId":"p","cwd":"q"}})",
                   FRESH}),
    caseName);

// Only an object value is read. Each later systemPayload replaces everything from earlier ones,
// hasDisplayText included. A displayText of any type sets hasDisplayText. A syntax error inside
// the payload rejects the whole line.
INSTANTIATE_TEST_SUITE_P(
    SystemPayload, RecordTable,
    testing::Values(
        RecordCase{
            "AllMembers",
            R"({"systemPayload":{"parentSessionId":"p","sourceType":"t","sourceId":"i","engine":"e","displayText":"d"}})",
            [](RecordFields& f) {
                auto& p = f.systemPayload;
                p.parentSessionId = "p";
                p.sourceType = "t";
                p.sourceId = "i";
                p.engine = "e";
                p.displayText = "d";
                // hasDisplayText is set alongside the string displayText.
                p.hasDisplayText = true;
            }},
        RecordCase{"String", R"({"systemPayload":"x"})", FRESH},
        RecordCase{"Number", R"({"systemPayload":3})", FRESH},
        RecordCase{"Empty", R"({"systemPayload":{}})", FRESH},
        RecordCase{"DisplayTextNull", R"({"systemPayload":{"displayText":null}})",
                   [](RecordFields& f) { f.systemPayload.hasDisplayText = true; }},
        RecordCase{"DisplayTextThenNumber",
                   R"({"systemPayload":{"displayText":"a","displayText":2}})",
                   [](RecordFields& f) { f.systemPayload.hasDisplayText = true; }},
        RecordCase{"NonStringMember", R"({"systemPayload":{"engine":{"x":1},"sourceId":"i"}})",
                   [](RecordFields& f) { f.systemPayload.sourceId = "i"; }},
        RecordCase{
            "LaterPayloadReplacesWhole",
            R"({"systemPayload":{"sourceType":"a","displayText":"d"},"systemPayload":{"sourceId":"b"}})",
            [](RecordFields& f) { f.systemPayload.sourceId = "b"; }},
        RecordCase{"LaterNonObjectResets",
                   R"({"systemPayload":{"sourceType":"a"},"systemPayload":null})", FRESH},
        RecordCase{"LaterEmptyResets",
                   R"({"systemPayload":{"displayText":"a"},"systemPayload":{ }})", FRESH},
        RecordCase{"DuplicateMemberLastWins", R"({"systemPayload":{"engine":"a","engine":"b"}})",
                   [](RecordFields& f) { f.systemPayload.engine = "b"; }},
        RecordCase{"TopLevelPayloadNamesNotRead",
                   R"({"sourceType":"a","displayText":"b","engine":"c"})", FRESH},
        RecordCase{"TrailingComma", R"({"systemPayload":{"engine":"a",}})", NONE},
        RecordCase{"MissingColon", R"({"systemPayload":{"engine" "a"}})", NONE},
        RecordCase{"Unclosed", R"({"systemPayload":{"engine":"a")", NONE}),
    caseName);

// The first object element of parts that has a text member decides the result. Within that
// element, the last string text becomes messageText, and any non-string text sets
// partTextNonString. Once decided, a later element or a second parts array is skipped: it is
// checked for syntax but not decoded. An undecided first array lets a second parts array decide. A
// later message member replaces everything.
INSTANTIATE_TEST_SUITE_P(
    MessageParts, RecordTable,
    testing::Values(
        RecordCase{"FirstPartWithTextDecides",
                   R"({"message":{"parts":[{"type":"x"},{"text":"A"},{"text":"B"}]}})",
                   [](RecordFields& f) { f.messageText = "A"; }},
        RecordCase{"NullTextDecides",
                   R"({"message":{"parts":[{"type":"x"},{"text":null},{"text":"B"}]}})",
                   [](RecordFields& f) { f.partTextNonString = true; }},
        // The third element would make the line unreadable if it were decoded.
        RecordCase{"LaterPartsOnlySkipped",
                   "{\"message\":{\"parts\":[{\"text\":\"A\"},{\"text\":\"\\ud800\xFF\"},{\"text\":"
                   "\"\\uDC00\"}]}}",
                   [](RecordFields& f) { f.messageText = "A"; }},
        RecordCase{"LaterPartsStillValidated",
                   R"({"message":{"parts":[{"text":"A"},{"text":1,}]}})", NONE},
        RecordCase{"LastStringTextOfPartWins", R"({"message":{"parts":[{"text":"A","text":"B"}]}})",
                   [](RecordFields& f) { f.messageText = "B"; }},
        RecordCase{"NonStringThenString", R"({"message":{"parts":[{"text":1,"text":"B"}]}})",
                   [](RecordFields& f) {
                       f.messageText = "B";
                       f.partTextNonString = true;
                   }},
        RecordCase{"StringThenNonString", R"({"message":{"parts":[{"text":"A","text":{}}]}})",
                   [](RecordFields& f) {
                       f.messageText = "A";
                       f.partTextNonString = true;
                   }},
        RecordCase{"NonObjectElementsPassedOver",
                   R"({"message":{"parts":["s",1,null,[{"text":"n"}],{},{"text":"A"}]}})",
                   [](RecordFields& f) { f.messageText = "A"; }},
        RecordCase{"PartsString", R"({"message":{"parts":"text"}})", FRESH},
        RecordCase{"PartsNull", R"({"message":{"parts":null}})", FRESH},
        RecordCase{"PartsObject", R"({"message":{"parts":{"text":"A"}}})", FRESH},
        RecordCase{"PartsEmpty", R"({"message":{"parts":[ ]}})", FRESH},
        RecordCase{"TextOutsidePartsNotRead", R"({"message":{"text":"A"},"text":"B"})", FRESH},
        RecordCase{"SecondPartsArrayWhenUndecided",
                   R"({"message":{"parts":[{"type":"x"}],"parts":[{"text":"A"}]}})",
                   [](RecordFields& f) { f.messageText = "A"; }},
        RecordCase{"DecidedAcrossPartsArrays",
                   R"({"message":{"parts":[{"text":"A"}],"parts":[{"text":"B"}]}})",
                   [](RecordFields& f) { f.messageText = "A"; }},
        RecordCase{"LaterPartsNonArrayKeepsText",
                   R"({"message":{"parts":[{"text":"A"}],"parts":null}})",
                   [](RecordFields& f) { f.messageText = "A"; }},
        RecordCase{"LaterMessageReplaces",
                   R"({"message":{"parts":[{"text":"A"}]},"message":{"parts":[{"text":2}]}})",
                   [](RecordFields& f) { f.partTextNonString = true; }},
        RecordCase{"LaterEmptyMessageClears", R"({"message":{"parts":[{"text":1}]},"message":{}})",
                   FRESH},
        RecordCase{"LaterStringMessageClears",
                   R"({"message":{"parts":[{"text":"A"}]},"message":"m"})", FRESH},
        RecordCase{"MessageArray", R"({"message":[{"parts":[{"text":"A"}]}]})", FRESH},
        RecordCase{"EmptyPartPassedOver", R"({"message":{"parts":[{},{"text":"A"}]}})",
                   [](RecordFields& f) { f.messageText = "A"; }},
        RecordCase{"EmptyText", R"({"message":{"parts":[{"text":""}]}})",
                   [](RecordFields& f) { f.messageText = ""; }},
        RecordCase{"PartsTrailingComma", R"({"message":{"parts":[{"text":"A"},]}})", NONE},
        RecordCase{"PartTrailingComma", R"({"message":{"parts":[{"text":"A",}]}})", NONE},
        RecordCase{"PartsUnclosed", R"({"message":{"parts":[{"text":"A"})", NONE}),
    caseName);

// Names are matched after decoding, and only in their own place: the same names one
// level deeper, or in a sibling object, are someone else's members.
INSTANTIATE_TEST_SUITE_P(
    Placement, RecordTable,
    testing::Values(
        RecordCase{
            "EscapedNamesAtEveryLevel",
            R"({"m\u0065ssage":{"p\u0061rts":[{"t\u0065xt":"A"}]},"s\u0079stemPayload":{"\u0065ngine":"e","displ\u0061yText":null},)"
            R"("git\u0042ranch":1,"sub\u0074ype":"s"})",
            [](RecordFields& f) {
                f.messageText = "A";
                f.systemPayload.engine = "e";
                f.systemPayload.hasDisplayText = true;
                f.gitBranchNonString = true;
                f.subtype = "s";
                f.hasSubtype = true;
            }},
        RecordCase{
            "NamesOneLevelDeeperNotRead",
            R"({"message":{"x":{"parts":[{"text":"n"}]},"parts":[{"x":{"text":"n"}},{"text":"B"}]},)"
            R"("systemPayload":{"x":{"engine":"e","displayText":"d"}}})",
            [](RecordFields& f) { f.messageText = "B"; }},
        RecordCase{
            "SiblingNamesNotRead",
            R"({"message":{"engine":"e","displayText":"d","text":"t"},"systemPayload":{"parts":[{"text":"p"}]}})",
            FRESH}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Decoding, RecordTable,
    testing::Values(RecordCase{"InvalidUtf8InSkippedMember", "{\"other\":\"\xFF\",\"cwd\":\"a\"}",
                               [](RecordFields& f) { f.cwd = "a"; }},
                    RecordCase{"InvalidUtf8InCwd", "{\"cwd\":\"\xFF\"}", NONE},
                    RecordCase{"InvalidUtf8InNonStringCwdSkipped", "{\"cwd\":[\"\xFF\"]}", FRESH},
                    RecordCase{"InvalidUtf8InKey", "{\"\xFF\":1}", NONE},
                    RecordCase{"InvalidUtf8InSkippedPayloadMember",
                               "{\"systemPayload\":{\"x\":\"\xC0\x80\"}}", FRESH},
                    RecordCase{"InvalidUtf8InDisplayText",
                               "{\"systemPayload\":{\"displayText\":\"\xED\xA0\x80\"}}", NONE},
                    RecordCase{"InvalidUtf8InPartText",
                               "{\"message\":{\"parts\":[{\"text\":\"\xF4\x90\x80\x80\"}]}}", NONE},
                    RecordCase{"InvalidUtf8InSkippedPartMember",
                               "{\"message\":{\"parts\":[{\"type\":\"\xFF\",\"text\":\"A\"}]}}",
                               [](RecordFields& f) { f.messageText = "A"; }},
                    RecordCase{"LoneSurrogateInSkippedMember", R"({"other":"\ud800","type":"t"})",
                               [](RecordFields& f) { f.type = "t"; }},
                    RecordCase{"LoneSurrogateInType", R"({"type":"\ud800"})", NONE},
                    RecordCase{"LowSurrogateInSessionId", R"({"sessionId":"\udc00"})", NONE},
                    RecordCase{"LoneSurrogateInKey", R"({"\udfaa":0})", NONE},
                    RecordCase{"PairedSurrogateInCwd", R"({"cwd":"\ud83d\ude00"})",
                               [](RecordFields& f) { f.cwd = "\xF0\x9F\x98\x80"; }},
                    RecordCase{"BadEscapeInSkippedMember", R"({"other":"\x"})", NONE},
                    RecordCase{"RawTabInSkippedMember", "{\"other\":\"a\tb\"}", NONE},
                    RecordCase{"RawTabInCwd", "{\"cwd\":\"a\tb\"}", NONE},
                    RecordCase{"Raw7FInCwd", "{\"cwd\":\"a\x7F\"}",
                               [](RecordFields& f) { f.cwd = "a\x7F"; }},
                    RecordCase{"ZeroEscapeInCwd", R"({"cwd":"a\u0000b"})",
                               [](RecordFields& f) { f.cwd = "a\0b"s; }}),
    caseName);

// The record is level 0; each place a value is skipped has its own depth.
INSTANTIATE_TEST_SUITE_P(
    Nesting, RecordTable,
    testing::Values(
        RecordCase{"TopMemberAtLimit", "{\"x\":" + nestedArrays(256) + "}", FRESH},
        RecordCase{"TopMemberOverLimit", "{\"x\":" + nestedArrays(257) + "}", NONE},
        RecordCase{"NonStringCwdOverLimit", "{\"cwd\":" + nestedArrays(257) + "}", NONE},
        RecordCase{"PayloadMemberAtLimit", "{\"systemPayload\":{\"x\":" + nestedArrays(255) + "}}",
                   FRESH},
        RecordCase{"PayloadMemberOverLimit",
                   "{\"systemPayload\":{\"x\":" + nestedArrays(256) + "}}", NONE},
        RecordCase{"NonObjectPayloadAtLimit", "{\"systemPayload\":" + nestedArrays(256) + "}",
                   FRESH},
        RecordCase{"MessageMemberAtLimit", "{\"message\":{\"x\":" + nestedArrays(255) + "}}",
                   FRESH},
        RecordCase{"MessageMemberOverLimit", "{\"message\":{\"x\":" + nestedArrays(256) + "}}",
                   NONE},
        RecordCase{"NonArrayPartsAtLimit",
                   "{\"message\":{\"parts\":{\"a\":" + nestedArrays(254) + "}}}", FRESH},
        RecordCase{"NonArrayPartsOverLimit",
                   "{\"message\":{\"parts\":{\"a\":" + nestedArrays(255) + "}}}", NONE},
        RecordCase{"PartElementAtLimit", "{\"message\":{\"parts\":[" + nestedArrays(254) + "]}}",
                   FRESH},
        RecordCase{"PartElementOverLimit", "{\"message\":{\"parts\":[" + nestedArrays(255) + "]}}",
                   NONE},
        RecordCase{"DecidedElementOverLimit",
                   "{\"message\":{\"parts\":[{\"text\":\"A\"}," + nestedArrays(255) + "]}}", NONE},
        RecordCase{"PartMemberAtLimit",
                   "{\"message\":{\"parts\":[{\"y\":" + nestedArrays(253) + ",\"text\":\"A\"}]}}",
                   [](RecordFields& f) { f.messageText = "A"; }},
        RecordCase{"PartMemberOverLimit",
                   "{\"message\":{\"parts\":[{\"y\":" + nestedArrays(254) + "}]}}", NONE},
        RecordCase{"NonStringTextAtLimit",
                   "{\"message\":{\"parts\":[{\"text\":" + nestedArrays(253) + "}]}}",
                   [](RecordFields& f) { f.partTextNonString = true; }},
        RecordCase{"NonStringTextOverLimit",
                   "{\"message\":{\"parts\":[{\"text\":" + nestedArrays(254) + "}]}}", NONE}),
    caseName);

// Only space, tab, LF and CR are allowed between tokens. A form feed or vertical tab rejects the
// line, even before a value.
INSTANTIATE_TEST_SUITE_P(
    Whitespace, RecordTable,
    testing::Values(RecordCase{"AllFourBetweenTokens",
                               "{ \t\n\r\"message\" \t\n\r: \t\n\r{ \"parts\" : [ \t{ \"text\" "
                               "\r:\n\"A\" } , 1 ] } , \"cwd\"\t:\t\"c\"\n}",
                               [](RecordFields& f) {
                                   f.messageText = "A";
                                   f.cwd = "c";
                               }},
                    RecordCase{"FormFeedBeforeValue", "{\"cwd\":\f\"c\"}", NONE},
                    RecordCase{"VerticalTabBeforeColon", "{\"cwd\"\v:\"c\"}", NONE}),
    caseName);

// The lines of a text as the head scans cut it: at every line feed and carriage
// return, trimmed of ASCII whitespace, blank ones passed over.
std::vector<std::string> linesOf(std::string_view text) {
    // Lines are collected as owned strings, since each view points into text.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Running to i == size flushes a last line that has no terminator.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // Each CR and LF ends a piece. In a CR LF pair, the empty piece between them is dropped as
        // blank. For example, "a\r\nb" gives {"a", "b"}.
        if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
        const std::string_view line = trimAsciiWhitespace(text.substr(start, i - start));
        if (!line.empty()) lines.emplace_back(line);
        // The next piece starts just past the terminator.
        start = i + 1;
    }
    return lines;
}

// Lines found and indexed in one pass, their ends anywhere against the index's
// blocks, with blank lines, CR LF pairs and blanks around them: the same lines as a
// plain split, each ending where the split ends it, and the same record or none.
TEST(NextIndexedLine, SameLinesAndRecordsAsAPlainSplit) {
    // Lines with escaped backslashes, escaped line feeds inside strings, a string left open, and
    // form-feed and tab edges. The open string must be rejected the same way on both paths.
    const std::string records[] = {R"({"cwd":"a\\","message":{"parts":[{"text":"x\ny"}]}})",
                                   R"({"sessionId":"s"} )", R"({"type":"\u00e9\ud83d\ude00"})",
                                   R"({"cwd":"broken)", "\f{\"type\":\"t\"}\t"};
    // The last separator puts blank and whitespace-only lines between records.
    const std::string separators[] = {"\n", "\r\n", "\r", "\n \n\t\r\n"};
    // One storage is passed to every call across all texts, so blocks left by a previous text must
    // not change the result.
    std::vector<StringBlock> storage;
    // Growing the first record by one byte per pad shifts every later line end by one position.
    // pad % 3 adds leading blanks, and pad % 2 toggles a trailing separator.
    for (std::size_t pad = 0; pad < 140; ++pad) {
        for (const std::string& separator : separators) {
            std::string text =
                std::string(pad % 3, ' ') + "{\"x\":\"" + std::string(pad, 'p') + "\"}";
            for (const std::string& record : records) text += separator + record;
            if (pad % 2 == 0) text += separator;
            std::vector<std::string> found;
            for (std::size_t from = 0; from < text.size();) {
                // The line is searched for from `from`, which may point at the LF of a CR LF pair
                // or at blank lines.
                const IndexedLine next = nextIndexedLine(text, from, storage);
                // An empty line means no line is left in the text.
                if (next.line.empty()) break;
                // Each line must end at a line break or at the text's end.
                ASSERT_TRUE(next.end == text.size() || text[next.end] == '\n' ||
                            text[next.end] == '\r');
                found.emplace_back(next.line);
                RecordFields fields;
                // The IndexedLine overload must agree with the probe given the bare line text, in
                // both acceptance and fields.
                const bool extracted = extractRecordFieldsInto(next, fields);
                const std::optional<RecordFields> expected = probe::extractRecordFields(next.line);
                ASSERT_EQ(extracted, expected.has_value()) << next.line;
                if (extracted) {
                    EXPECT_EQ(fields, *expected) << next.line;
                }
                // Steps past the terminator. With CR LF this lands on the LF, which the next call
                // has to pass over.
                from = next.end + 1;
            }
            // The whole text must give the same sequence of lines as linesOf.
            EXPECT_EQ(found, linesOf(text)) << testing::PrintToString(text);
        }
    }
}

// Extraction into a record kept from line to line allocates nothing, also when members
// come and go: every string stays in its line until it is asked for.
TEST(ExtractRecordFieldsInto, ReusesTheRecordsBuffers) {
    // 400 bytes is longer than any short-string buffer, so copying this text would need the heap.
    const std::string prose(400, 'w');
    // The lines differ in which fields they carry, so each field goes from present to absent and
    // back between them. Their strings include escapes that must be decoded.
    const std::vector<std::string> lines = {
        R"({"sessionId":"0123456789abcdef0123","cwd":"/home/someone/a/long/project","timestamp":"2024-05-01T10:00:00.000Z","type":"user","message":{"parts":[{"text":")" +
            prose + R"(\n\u00e9"}]}})",
        R"({"type":"system","subtype":"session_source_with_a_long_name","systemPayload":{"sourceType":"a-long-source-type","sourceId":"a-long-source-identifier"}})",
        R"({"type":"assistant","gitBranch":"feature/a-long-branch-name","message":{"parts":[{"text":"short"}]},"x":{"sessionId":"nested"}})",
        R"({"sessionId":"01234567","systemPayload":{"displayText":")" + prose +
            R"(","engine":"managed-engine-name"},"subtype":null})",
    };
    RecordFields fields;
    // A warm-up pass, so any growth that happens on first use lands outside the count.
    for (const std::string& line : lines)
        ASSERT_TRUE(extractRecordFieldsInto(line, fields)) << line;
    std::size_t allocations = 0;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& line : lines) {
            // Only allocations during the extraction are counted; the probe comparison after it
            // may allocate freely.
            const std::size_t before = allocationCount;
            ASSERT_TRUE(extractRecordFieldsInto(line, fields));
            allocations += allocationCount - before;
            // Reusing the record must not change what it reads as.
            EXPECT_EQ(fields, *probe::extractRecordFields(line)) << line;
        }
    }
    EXPECT_EQ(allocations, 0u);
}

// A string left in place is the decoded value of its string once asked for, the
// same as that of a record that owns its strings; owned, it no longer needs the line.
TEST(RecordString, DecodedWhenAskedForAndOwnedOnRequest) {
    const std::string line =
        R"({"cwd":"/plain","message":{"parts":[{"text":"caf\u00e9 \ud83d\ude00\n"}]}})";
    // Extraction views the copy, while the original stays intact for the probe comparison.
    std::string copy = line;
    RecordFields fields;
    ASSERT_TRUE(extractRecordFieldsInto(copy, fields));
    EXPECT_FALSE(fields.messageText.empty());
    EXPECT_EQ(*fields.messageText, "caf\xC3\xA9 \xF0\x9F\x98\x80\n");
    EXPECT_EQ(*fields.cwd, "/plain");
    EXPECT_EQ(fields, *probe::extractRecordFields(line));
    fields.messageText.own();
    fields.cwd.own();
    // Overwriting keeps the buffer and its size. A value still viewing the line would now read
    // x's, so this exposes any value left unowned.
    copy.assign(copy.size(), 'x');
    EXPECT_EQ(*fields.messageText, "caf\xC3\xA9 \xF0\x9F\x98\x80\n");
    EXPECT_EQ(*fields.cwd, "/plain");

    // The remaining checks separate "present and empty" from "absent".
    RecordString empty;
    empty = "";
    EXPECT_TRUE(empty.has_value());
    EXPECT_TRUE(empty.empty());
    // A present empty value differs from an absent one.
    EXPECT_NE(empty, RecordString());
    // Two absent values compare equal.
    EXPECT_EQ(RecordString(), RecordString());
    // An absent value does not equal the empty string.
    EXPECT_FALSE(RecordString() == "");
}

// Worker threads extract their own lines at the same time; the reader keeps no
// state of its own (the ThreadSanitizer run checks this).
TEST(RecordFieldsThreads, ConcurrentExtractionAgrees) {
    // The line mixes escaped keys, decoded part text, a payload and a skipped member, so every
    // kind of work runs on each thread.
    const std::string line =
        R"({"sessionId":"s","c\u0077d":"/w","message":{"parts":[{"text":"caf\u00e9 \ud83d\ude00"}]},)"
        R"("systemPayload":{"displayText":"d"},"x":[1,{"y":null}]})";
    // The expected record is read by every thread but written by none.
    const auto expected = probe::extractRecordFields(line);
    ASSERT_TRUE(expected);
    // Each thread counts only in its own slot, so the threads share no writes.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // t is captured by value, so each thread keeps its own index while the loop moves on.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (probe::extractRecordFields(line) != expected) ++mismatches[t];
            }
        });
    }
    // Joining before the check makes every count final and visible to this thread.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace orva
