// scanSessionFile over real files: statuses in the order they are checked, the
// selection of every field, the head, title and tail windows at their boundaries
// with the reads they cost, the change check and the sidecar lookup; and the
// backward source search of the tail.
#include "session_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog_entries.h"
#include "file_test_support.h"
#include "json_writer.h"
#include "session_scan_hooks.h"
#include "worker_pool.h"

namespace orva {
namespace {

using testing::chatFileName;
using testing::TempDir;

// The chat file of every single-file scan is this id plus ".jsonl", and the sidecar tests build
// their sidecar name from the same id, so the id in firstRecord(), the file name and the sidecar
// name agree.
constexpr std::string_view SESSION = "0b5e2c7a-1d3f-4a6b-8c9d-0e1f2a3b4c5d";
const std::string CHAT_NAME = std::string(SESSION) + ".jsonl";

// ---- Records as the host writes them ----

std::string firstRecord(std::string_view extra = R"(,"gitBranch":"main")") {
    // extra is spliced in between timestamp and message. The default adds gitBranch "main", ""
    // leaves gitBranch out, and other text puts a null or object gitBranch there. These values are
    // what baseFields() expects back.
    return R"({"type":"user","sessionId":")" + std::string(SESSION) +
           R"(","cwd":"/home/dev/app","timestamp":"2024-05-01T10:00:00.000Z")" +
           std::string(extra) +
           R"(,"message":{"role":"user","parts":[{"text":"Fix the login test"}]}})";
}

// idMember is spliced inside systemPayload right after sourceType, so "" yields a source record
// with no sourceId. type is written raw, so "" yields an empty sourceType string.
std::string sourceRecord(std::string_view type,
                         std::string_view idMember = R"(,"sourceId":"src-1")") {
    return R"({"type":"system","subtype":"session_source","systemPayload":{"sourceType":")" +
           std::string(type) + "\"" + std::string(idMember) +
           R"(},"timestamp":"2024-05-01T10:00:01.000Z"})";
}

// A parent_session record. An empty parent gives an empty parentSessionId string.
std::string parentRecord(std::string_view parent) {
    return R"({"type":"system","subtype":"parent_session","systemPayload":{"parentSessionId":")" +
           std::string(parent) + R"("}})";
}

// A custom_title record with its titleSource. The default source "manual" is one the scan reports
// back.
std::string titleRecord(std::string_view title, std::string_view source = "manual") {
    return R"({"type":"system","subtype":"custom_title","customTitle":")" + std::string(title) +
           R"(","titleSource":")" + std::string(source) + R"("})";
}

// The text is textBytes repetitions of one letter, so the record is assistantRecord(0).size() plus
// textBytes long. sizedTo relies on that to reach an exact size.
std::string assistantRecord(std::size_t textBytes = 40) {
    return R"({"type":"assistant","message":{"role":"assistant","parts":[{"text":")" +
           std::string(textBytes, 'w') + R"("}]}})";
}

// Every record, the last included, gets a line feed, so a file built here ends on a line end
// unless a case appends more.
std::string lines(std::initializer_list<std::string> records) {
    std::string out;
    for (const std::string& record : records) out += record + "\n";
    return out;
}

// Appends blank lines (spaces, which are no records) or assistant records until the
// content is `size` bytes less the bytes of `last`, then `last`.
enum class Fill { Blank, Records };

// Precondition: content is no longer than size minus last, and last fits in size. Each step
// appends a line that never passes the target: a record of min(room - overhead, 3000) text bytes
// takes exactly that plus overhead bytes, and a blank line is min(room - 1, 3000) spaces plus its
// line feed. Example: a room of 5000 in blank mode gives 3000 spaces and a line feed, then 1998
// spaces and a line feed, leaving exactly target bytes.
std::string sizedTo(std::string content, std::size_t size, const std::string& last = "",
                    Fill fill = Fill::Blank) {
    const std::size_t target = size - last.size();
    // The bytes of an assistant record with empty text, its line feed included.
    const std::size_t recordOverhead = assistantRecord(0).size() + 1;
    while (content.size() < target) {
        const std::size_t room = target - content.size();
        // A record needs room for the overhead plus at least one text byte. Any smaller remainder,
        // and every step in blank mode, becomes a blank line, so a room of 1 ends with a bare line
        // feed.
        if (fill == Fill::Records && room >= recordOverhead + 1) {
            content += assistantRecord(std::min<std::size_t>(room - recordOverhead, 3000)) + "\n";
        } else {
            content += std::string(std::min<std::size_t>(room - 1, 3000), ' ') + "\n";
        }
    }
    // The loop only grows content, so content that already passed the target comes out too long,
    // and this check reports it.
    EXPECT_EQ(content.size(), target) << "content does not fit";
    return content + last;
}

// Ten head records, none of them a source record.
std::string tenRecords() {
    // One firstRecord() and nine assistant records make exactly ten head records, none of them a
    // source record.
    std::string out = firstRecord() + "\n";
    for (int i = 0; i < 9; ++i) out += assistantRecord() + "\n";
    return out;
}

// ---- Running one scan ----

using Fields = std::map<std::string, std::string>;

// Only members whose view holds a value are kept, so an absent or null field is missing from the
// map. Two maps are equal only when the same fields are present with the same text.
Fields presentFields(const CatalogEntry& entry) {
    Fields fields;
    forEachCatalogMember(catalogViewOf(entry),
                         [&](const std::string& key, const OptionalView& value) {
                             if (value) fields[key] = *value;
                         });
    return fields;
}

// The fields of a scan of firstRecord() alone.
Fields baseFields(Fields more = {}) {
    // The keys are catalog member names, not record members: timestamp comes back as startTime and
    // the first part's text as promptText. Entries of more overwrite or add to these.
    Fields fields = {{"sessionId", std::string(SESSION)},
                     {"cwd", "/home/dev/app"},
                     {"startTime", "2024-05-01T10:00:00.000Z"},
                     {"gitBranch", "main"},
                     {"promptText", "Fix the login test"}};
    for (auto& [key, value] : more) fields[key] = value;
    return fields;
}

// Erasing a key that is not there leaves the map as it is.
Fields without(Fields fields, std::initializer_list<const char*> keys) {
    for (const char* key : keys) fields.erase(key);
    return fields;
}

using Reads = std::vector<std::pair<std::int64_t, std::size_t>>;
// hooks::onChatRead is a plain function pointer, so its lambda cannot capture. It reaches the
// running scan's vector through this pointer, which is set only for the length of one scan().
Reads* recordedReads = nullptr;

// The entry and the reads it cost, in the order they were made.
struct ScanRun {
    CatalogEntry entry;
    Reads reads;
};

// Every scan gets the same listed mtime, with a fractional part, so runCases can check that it is
// carried through unchanged. reuse lets a test push several files through one buffer; otherwise a
// fresh vector is used.
ScanRun scan(const TempDir& dir, const SidecarNameSet& sidecars = {},
             std::vector<char>* reuse = nullptr) {
    std::vector<char> own;
    std::vector<char>& buffer = reuse != nullptr ? *reuse : own;
    ScanRun run;
    recordedReads = &run.reads;
    // The lambda is captureless, so it converts to the hook's function pointer type. It records
    // each read's offset and size in order.
    hooks::onChatRead = [](std::int64_t offset, std::size_t size) {
        recordedReads->emplace_back(offset, size);
    };
    run.entry = scanSessionFile(dir.path(), ChatFile{CHAT_NAME, 1714557600000.5}, sidecars, buffer);
    // Both are cleared before returning. recordedReads would otherwise point into run after it is
    // returned, and scans made elsewhere, such as by the worker pool, must not record into it.
    hooks::onChatRead = nullptr;
    recordedReads = nullptr;
    return run;
}

// One single-file scan and what it must yield. An empty reads vector leaves the reads unchecked.
struct ScanCase {
    const char* what;
    std::string content;
    EntryStatus status;
    Fields fields;  // the present session fields, for "ok"
    Reads reads;    // checked when not empty
};

// Each case gets its own directory, so no file of one case is seen by the next.
void runCases(const std::vector<ScanCase>& cases) {
    for (const ScanCase& c : cases) {
        TempDir dir;
        dir.write(CHAT_NAME, c.content);
        const ScanRun run = scan(dir);
        // Name and mtime are checked whatever the status, so skip and fallback entries still carry
        // them.
        EXPECT_EQ(run.entry.name, CHAT_NAME) << c.what;
        EXPECT_EQ(run.entry.mtimeMs, 1714557600000.5) << c.what;
        // Statuses are compared as text so that a failure prints readable names.
        EXPECT_EQ(statusText(run.entry.status), statusText(c.status)) << c.what;
        // Skip and fallback entries must carry no session field at all. Only ok entries are
        // compared with the expected fields.
        EXPECT_EQ(presentFields(run.entry), c.status == EntryStatus::Ok ? c.fields : Fields{})
            << c.what;
        if (!c.reads.empty()) {
            EXPECT_EQ(run.reads, c.reads) << c.what;
        }
    }
}

// ---- Statuses ----

TEST(ScanSessionFile, Statuses) {
    // Spaces, a tab, a form feed, carriage returns and line feeds: lines of whitespace only, which
    // hold no record.
    const std::string blank = " \t\f\r\n\r\n   \n";
    // With no record, a small file is skip but one over 65536 bytes is fallback. A malformed line
    // is fallback among the first ten records and unparsed after them. The first record needs a
    // timestamp and a string cwd, and gitBranch, when present, must be a string. Managed markers
    // count only in the first record. A large file under ten head records needs both a prompt and
    // a source. In a file over 131072 bytes, an unreadable head-window title ends the scan after
    // one read.
    runCases({
        {"empty file", "", EntryStatus::Skip, {}, {}},
        {"small file of blank lines", blank, EntryStatus::Skip, {}, {}},
        {"blank lines padded past 65536", sizedTo(blank, 70000), EntryStatus::Fallback, {}, {}},
        {"first line longer than the record window",
         sizedTo("", 70000, "{\"x\":\"" + std::string(69990, 'a') + "\"}\n"),
         EntryStatus::Fallback,
         {},
         {}},
        {"malformed line among the first ten",
         lines({firstRecord(), "{not json", assistantRecord()}),
         EntryStatus::Fallback,
         {},
         {}},
        {"malformed line after ten records is not parsed",
         tenRecords() + "{not json\n",
         EntryStatus::Ok,
         baseFields(),
         {}},
        {"half-written last line of a small file",
         lines({firstRecord()}) + R"({"type":"assistant","mess)",
         EntryStatus::Fallback,
         {},
         {}},
        {"managed-session header",
         lines(
             {R"({"subtype":"managed_session_header_v1","sessionId":"s","cwd":"/","timestamp":"t"})"}),
         EntryStatus::Fallback,
         {},
         {}},
        {"managed execution engine",
         lines(
             {R"({"type":"system","subtype":"session_execution_engine","systemPayload":{"engine":"managed"},"sessionId":"s","cwd":"/","timestamp":"t"})"}),
         EntryStatus::Fallback,
         {},
         {}},
        {"local execution engine",
         lines(
             {R"({"type":"system","subtype":"session_execution_engine","systemPayload":{"engine":"local"},"sessionId":"s","cwd":"/","timestamp":"t"})"}),
         EntryStatus::Ok,
         {{"sessionId", "s"}, {"cwd", "/"}, {"startTime", "t"}},
         {}},
        {"managed marker after the first record counts for nothing",
         lines({firstRecord(), R"({"subtype":"managed_session_header_v1"})"}),
         EntryStatus::Ok,
         baseFields(),
         {}},
        {"first record without timestamp, a later one has it",
         lines({R"({"type":"user","sessionId":"s","cwd":"/"})", firstRecord()}),
         EntryStatus::Fallback,
         {},
         {}},
        {"first record with a null cwd",
         lines({R"({"sessionId":"s","cwd":null,"timestamp":"t"})"}),
         EntryStatus::Fallback,
         {},
         {}},
        {"first record with a null gitBranch",
         lines({firstRecord(R"(,"gitBranch":null)")}),
         EntryStatus::Fallback,
         {},
         {}},
        {"first record with an object gitBranch",
         lines({firstRecord(R"(,"gitBranch":{"name":"main"})")}),
         EntryStatus::Fallback,
         {},
         {}},
        {"first record without gitBranch",
         lines({firstRecord("")}),
         EntryStatus::Ok,
         without(baseFields(), {"gitBranch"}),
         {}},
        {"empty strings kept",
         lines({R"({"sessionId":"","cwd":"","timestamp":"","gitBranch":""})"}),
         EntryStatus::Ok,
         {{"sessionId", ""}, {"cwd", ""}, {"startTime", ""}, {"gitBranch", ""}},
         {}},
        {"deciding prompt part is not a string",
         lines({R"({"type":"system","sessionId":"s","cwd":"/","timestamp":"t"})",
                R"({"type":"user","message":{"parts":[{"text":["x"]}]}})", firstRecord()}),
         EntryStatus::Fallback,
         {},
         {}},
        {"thin head: large, under ten records, no source",
         sizedTo(lines({firstRecord()}), 70000),
         EntryStatus::Fallback,
         {},
         {}},
        {"thin head: large, under ten records, no prompt",
         sizedTo(lines({R"({"type":"system","sessionId":"s","cwd":"/","timestamp":"t"})",
                        sourceRecord("cli")}),
                 70000),
         EntryStatus::Fallback,
         {},
         {}},
        {"large, under ten records, prompt and source",
         sizedTo(lines({firstRecord(), sourceRecord("cli")}), 70000),
         EntryStatus::Ok,
         baseFields({{"sourceType", "cli"}, {"sourceId", "src-1"}}),
         {}},
        {"large, ten records, source from nowhere",
         sizedTo(tenRecords(), 70000),
         EntryStatus::Ok,
         baseFields(),
         {}},
        {"unreadable title in the tail",
         lines({firstRecord(), R"({"subtype":"custom_title","customTitle":"bad\q"})"}),
         EntryStatus::Fallback,
         {},
         {}},
        {"unreadable title in the head window of a file over 131072",
         sizedTo(tenRecords() + R"({"subtype":"custom_title","customTitle":"bad\q"})"
                                "\n",
                 140000, titleRecord("Good") + "\n"),
         EntryStatus::Fallback,
         {},
         {{0, 65536}}},
    });
}

// A missing name, a directory and a symbolic link are all skip. The link points at a well-formed
// chat file, so its skip comes from the link itself and not from the content.
TEST(ScanSessionFile, EntriesThatAreNoFiles) {
    TempDir dir;
    EXPECT_EQ(scan(dir).entry.status, EntryStatus::Skip);  // vanished after the listing
    // The directory takes the chat file's name, then is removed so the same name can become the
    // link.
    ASSERT_EQ(::mkdir((dir / CHAT_NAME).c_str(), 0755), 0);
    EXPECT_EQ(scan(dir).entry.status, EntryStatus::Skip);
    ASSERT_EQ(::rmdir((dir / CHAT_NAME).c_str()), 0);
    const std::string target = dir.write("real.jsonl", lines({firstRecord()}));
    ASSERT_EQ(::symlink(target.c_str(), (dir / CHAT_NAME).c_str()), 0);
    EXPECT_EQ(scan(dir).entry.status, EntryStatus::Skip);
}

// ---- Field selection ----

TEST(ScanSessionFile, FieldSelection) {
    // The first parent record decides, and an empty one reports none even with a later one. The
    // first head source wins. An empty head sourceType is filled from the tail, while a tail
    // source without an id keeps the head's id. With ten head records and no source, the last
    // whole tail source is taken and a broken final line is passed over. The latest title decides,
    // and an empty one means no title. titleSource "prompt" or "Manual" is dropped. In a large
    // file a tail title, even an empty one, overrides the head's. Lines may end with CR alone or
    // CR LF.
    runCases({
        {"everything from a small file",
         lines({firstRecord(), parentRecord("parent-1"), sourceRecord("cli"), assistantRecord(),
                titleRecord("Login fix", "manual")}),
         EntryStatus::Ok,
         baseFields({{"parentSessionId", "parent-1"},
                     {"sourceType", "cli"},
                     {"sourceId", "src-1"},
                     {"customTitle", "Login fix"},
                     {"titleSource", "manual"}}),
         {}},
        {"first parent empty: reported null",
         lines({firstRecord(), parentRecord(""), parentRecord("parent-2")}),
         EntryStatus::Ok,
         baseFields(),
         {}},
        {"first head source wins",
         lines({firstRecord(), sourceRecord("cli"), sourceRecord("web", R"(,"sourceId":"x")")}),
         EntryStatus::Ok,
         baseFields({{"sourceType", "cli"}, {"sourceId", "src-1"}}),
         {}},
        {"empty head sourceType with an id, nothing in the tail",
         lines({firstRecord(), sourceRecord("")}),
         EntryStatus::Ok,
         baseFields({{"sourceId", "src-1"}}),
         {}},
        {"empty head sourceType; tail source without id keeps the head's id",
         lines({firstRecord(), sourceRecord(""), assistantRecord(), sourceRecord("web", "")}),
         EntryStatus::Ok,
         baseFields({{"sourceType", "web"}, {"sourceId", "src-1"}}),
         {}},
        {"small, ten head records: the source of the tail",
         tenRecords() + lines({sourceRecord("web", R"(,"sourceId":"late")")}),
         EntryStatus::Ok,
         baseFields({{"sourceType", "web"}, {"sourceId", "late"}}),
         {}},
        {"large, ten head records: the last source of the tail",
         sizedTo(
             tenRecords(), 200000,
             lines(
                 {sourceRecord("cli", R"(,"sourceId":"early")"), assistantRecord(),
                  sourceRecord("web", R"(,"sourceId":"late")"), assistantRecord(),
                  R"({"type":"system","subtype":"session_source","systemPayload":{"sourceType":"broken"})"}),
             Fill::Records),
         EntryStatus::Ok,
         baseFields({{"sourceType", "web"}, {"sourceId", "late"}}),
         {}},
        {"two titles: the later one",
         lines({firstRecord(), titleRecord("First"), titleRecord("Second", "auto")}),
         EntryStatus::Ok,
         baseFields({{"customTitle", "Second"}, {"titleSource", "auto"}}),
         {}},
        {"latest title empty: no title at all",
         lines({firstRecord(), titleRecord("First"), titleRecord("")}),
         EntryStatus::Ok,
         baseFields(),
         {}},
        {"title source prompt is reported null",
         lines({firstRecord(), titleRecord("T", "prompt")}),
         EntryStatus::Ok,
         baseFields({{"customTitle", "T"}}),
         {}},
        {"title source Manual is reported null",
         lines({firstRecord(), titleRecord("T", "Manual")}),
         EntryStatus::Ok,
         baseFields({{"customTitle", "T"}}),
         {}},
        {"large: tail title over head title",
         sizedTo(tenRecords() + titleRecord("Head") + "\n", 200000, titleRecord("Tail") + "\n",
                 Fill::Records),
         EntryStatus::Ok,
         baseFields({{"customTitle", "Tail"}, {"titleSource", "manual"}}),
         {}},
        {"large: head title when the tail has none",
         sizedTo(tenRecords() + titleRecord("Head") + "\n", 200000, "", Fill::Records),
         EntryStatus::Ok,
         baseFields({{"customTitle", "Head"}, {"titleSource", "manual"}}),
         {}},
        {"read whole over 65536: head title when the tail has none",
         sizedTo(tenRecords() + titleRecord("Head") + "\n", 100000, "", Fill::Records),
         EntryStatus::Ok,
         baseFields({{"customTitle", "Head"}, {"titleSource", "manual"}}),
         {}},
        {"read whole over 65536: unreadable head title when the tail has none",
         sizedTo(tenRecords() + R"({"subtype":"custom_title","customTitle":"bad\q"})" + "\n",
                 100000, "", Fill::Records),
         EntryStatus::Fallback,
         {},
         {}},
        {"read whole over 65536: a tail title spares the head's unreadable one",
         sizedTo(tenRecords() + R"({"subtype":"custom_title","customTitle":"bad\q"})" + "\n",
                 100000, titleRecord("Tail") + "\n", Fill::Records),
         EntryStatus::Ok,
         baseFields({{"customTitle", "Tail"}, {"titleSource", "manual"}}),
         {}},
        {"large: empty tail title does not fall back to the head",
         sizedTo(tenRecords() + titleRecord("Head") + "\n", 200000, titleRecord("") + "\n",
                 Fill::Records),
         EntryStatus::Ok,
         baseFields(),
         {}},
        {"head records ended by carriage returns alone",
         firstRecord() + "\r" + sourceRecord("cli") + "\r",
         EntryStatus::Ok,
         baseFields({{"sourceType", "cli"}, {"sourceId", "src-1"}}),
         {}},
        {"CR LF lines in head and tail",
         sizedTo(firstRecord() + "\r\n" + sourceRecord("") + "\r\n", 200000,
                 sourceRecord("web") + "\r\n" + titleRecord("Crlf") + "\r\n", Fill::Records),
         EntryStatus::Ok,
         baseFields({{"sourceType", "web"},
                     {"sourceId", "src-1"},
                     {"customTitle", "Crlf"},
                     {"titleSource", "manual"}}),
         {}},
    });
}

// ---- Windows and reads ----

TEST(ScanSessionFile, WindowBoundaries) {
    // A first record and a source record: fewer than ten head records, yet not a thin head,
    // because both the prompt and the source are there.
    const std::string headWithSource = lines({firstRecord(), sourceRecord("cli")});
    const Fields sourced = baseFields({{"sourceType", "cli"}, {"sourceId", "src-1"}});
    // brokenTitleLine carries customTitle but no titleSource, so a title taken from it comes back
    // without titleSource.
    Fields sourcedEdge = sourced;
    sourcedEdge["customTitle"] = "Edge";
    // A line with a readable title that is not a whole record: "fallback" wherever
    // it is taken for a head record.
    const std::string brokenTitleLine =
        R"({"type":"system","subtype":"custom_title","customTitle":"Edge",)";
    // For 131073 bytes the tail read starts at 65536: the line from byte 65537 is whole
    // when byte 65536 is a line feed, and the end of a longer line when it is not.
    const std::string lateSource = sourceRecord("late", "");
    // Exactly 65536 bytes, so whatever is appended next is byte 65536, the first byte of the tail
    // read in a 131073-byte file: 131073 - 65537 = 65536. The cases expect reads of {0, 65536} and
    // {65536, 65537}.
    const std::string upTo65536 = sizedTo(tenRecords(), 65536, "", Fill::Records);
    // Read whole at 100000 bytes, the tail window starts at byte 34464: only a line feed
    // at byte 34463 makes the line from there whole; a carriage return does not.
    const auto lateSourceAtMidTail = [&](const char* before) {
        // The inner file is 100000 - SCAN_WINDOW - 1 bytes, so before lands on the byte just ahead
        // of the tail window and lateSource starts on the window's first byte. lateSource has no
        // sourceId, so a hit shows as sourceType "late" alone. The outer call pads with records to
        // 100000 bytes, which is read whole in one read.
        return sizedTo(sizedTo(tenRecords(), 100000 - SCAN_WINDOW - 1, "", Fill::Records) + before +
                           lateSource + "\n",
                       100000, "", Fill::Records);
    };
    // Over 131072, a head title line ended by a carriage return alone, followed by a
    // line that runs past byte 65536, is in the record window but not the title window.
    const auto headTitleEndedBy = [](const char* end) {
        // The title line and its end close the first 65000 bytes, and the 2000-space line after it
        // crosses byte 65536. So the record window closes at the title's line end, but the title
        // window does so only if that end is a line feed. Padding to 200000 bytes makes two reads:
        // {0, 65536} and {134463, 65537}.
        std::string content =
            sizedTo(tenRecords(), 65000, titleRecord("Head") + end, Fill::Records);
        return sizedTo(content + std::string(2000, ' ') + "\n", 200000, "", Fill::Records);
    };
    // Up to 131072 bytes a file is read whole in one read, and at 65536 bytes an unterminated last
    // line is still parsed as a record. At 65537 bytes the broken line's feed is byte 65536, past
    // the record window, so only the tail sees that line and takes its title. A tail window that
    // starts mid-line or just after a carriage return drops its first line. A carriage return
    // alone does close a head record for the record window.
    runCases({
        {"65536: read whole, unterminated last line parsed, no thin head",
         sizedTo(lines({firstRecord()}), 65536, titleRecord("End")),
         EntryStatus::Ok,
         baseFields({{"customTitle", "End"}, {"titleSource", "manual"}}),
         {{0, 65536}}},
        {"65536: broken unterminated last line is a record",
         sizedTo(lines({firstRecord()}), 65536, brokenTitleLine),
         EntryStatus::Fallback,
         {},
         {{0, 65536}}},
        {"65537: record window ends at the last line end, tail is bytes 1 to 65536",
         sizedTo(headWithSource, 65537, brokenTitleLine + "\n"),
         EntryStatus::Ok,
         sourcedEdge,
         {{0, 65537}}},
        {"131072: read whole",
         sizedTo(headWithSource, 131072, brokenTitleLine + "\n"),
         EntryStatus::Ok,
         sourcedEdge,
         {{0, 131072}}},
        {"100000: tail window starting on a line",
         lateSourceAtMidTail("\n"),
         EntryStatus::Ok,
         baseFields({{"sourceType", "late"}}),
         {{0, 100000}}},
        {"100000: tail window starting mid-line",
         lateSourceAtMidTail("x"),
         EntryStatus::Ok,
         baseFields(),
         {{0, 100000}}},
        {"100000: tail window starting after a carriage return",
         lateSourceAtMidTail("\r"),
         EntryStatus::Ok,
         baseFields(),
         {{0, 100000}}},
        {"131073: two reads, tail window starting on a line",
         sizedTo(upTo65536 + "\n" + lateSource + "\n", 131073, "", Fill::Records),
         EntryStatus::Ok,
         baseFields({{"sourceType", "late"}}),
         {{0, 65536}, {65536, 65537}}},
        {"131073: two reads, tail window starting mid-line",
         sizedTo(upTo65536 + "x" + lateSource + "\n", 131073, "", Fill::Records),
         EntryStatus::Ok,
         baseFields(),
         {{0, 65536}, {65536, 65537}}},
        {"over 65536: a record ended by a carriage return alone closes the record window",
         sizedTo(sizedTo(lines({firstRecord()}), 65000, sourceRecord("cli") + "\r") +
                     std::string(2000, ' ') + "\n",
                 70000),
         EntryStatus::Ok,
         sourced,
         {{0, 70000}}},
        {"over 131072: head title ended by a line feed",
         headTitleEndedBy("\n"),
         EntryStatus::Ok,
         baseFields({{"customTitle", "Head"}, {"titleSource", "manual"}}),
         {{0, 65536}, {200000 - 65537, 65537}}},
        {"over 131072: head title ended by a carriage return only",
         headTitleEndedBy("\r"),
         EntryStatus::Ok,
         baseFields(),
         {{0, 65536}, {200000 - 65537, 65537}}},
    });
}

// The files alternate between large and small read shapes, so each one finds bytes of a different
// shape left in the buffer.
TEST(ScanSessionFile, BufferIsReusedAcrossFilesOfEverySize) {
    // One buffer through files of every read shape: each result is the same as with
    // a fresh buffer, whatever the previous file left in it.
    const std::vector<std::string> contents = {
        sizedTo(tenRecords(), 200000, titleRecord("Big") + "\n", Fill::Records),
        lines({firstRecord(), titleRecord("Small")}),
        sizedTo(tenRecords(), 100000, titleRecord("Mid") + "\n", Fill::Records),
        lines({firstRecord("")}),
    };
    std::vector<char> buffer;
    // The buffer is reserved at the worker's size up front. The pointer check below shows that no
    // scan here grew the vector past that capacity, even for the 200000-byte file.
    buffer.reserve(CATALOG_WORKER_BUFFER);
    const char* const bufferStart = buffer.data();
    for (const std::string& content : contents) {
        TempDir dir;
        dir.write(CHAT_NAME, content);
        // Each file is scanned twice, once with the shared buffer and once with a fresh one, and
        // the present fields must match.
        EXPECT_EQ(presentFields(scan(dir, {}, &buffer).entry), presentFields(scan(dir).entry));
        EXPECT_EQ(buffer.data(), bufferStart);
    }
}

// ---- The change check ----

TEST(ScanSessionFile, FileChangedWhileReadIsFallback) {
    // beforeChangeCheck is a plain function pointer, so each change is a captureless lambda stored
    // by pointer.
    struct Change {
        const char* what;
        void (*apply)(const std::string& path);
    };
    const Change changes[] = {
        {"grows", [](const std::string& path) { std::ofstream(path, std::ios::app) << "{}\n"; }},
        {"is touched",
         [](const std::string& path) {
             // The access time is left as it is and the modification time is set to 1000 seconds
             // and 5 nanoseconds, so the time changes while the size does not.
             const timespec times[2] = {{0, UTIME_OMIT}, {1000, 5}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"changes mode", [](const std::string& path) { ::chmod(path.c_str(), 0600); }},
    };
    // 3000, 100000 and 200000 bytes cover a small file, a file read whole in one read and a file
    // read in two, so the check runs after each read shape.
    for (const std::size_t size : {std::size_t{3000}, std::size_t{100000}, std::size_t{200000}}) {
        for (const Change& change : changes) {
            TempDir dir;
            dir.write(CHAT_NAME, sizedTo(tenRecords(), size, "", Fill::Records));
            // The hook fires after the last read and before the check, so the file changes inside
            // the window the check guards.
            hooks::beforeChangeCheck = change.apply;
            const ScanRun run = scan(dir);
            hooks::beforeChangeCheck = nullptr;
            EXPECT_EQ(run.entry.status, EntryStatus::Fallback) << change.what << " " << size;
            // The same file scanned again without the hook is ok, so the fallback above came from
            // the change and not from the content.
            EXPECT_EQ(scan(dir).entry.status, EntryStatus::Ok) << change.what << " " << size;
        }
    }
}

// ---- The sidecar ----

const std::string SIDECAR = R"({"version":1,"displayName":"  Sidecar title  ","source":"auto"})";

// One sidecar lookup: the id written into the first record, whether that record is a user prompt,
// what follows it, whether the sidecar name is listed, and whether its contents must appear on the
// entry.
struct SidecarCase {
    const char* what;
    std::string sessionId;
    bool prompt;       // the first record is a user prompt
    std::string chat;  // beyond the first record
    bool inSet;        // the sidecar name is in the listing's set
    bool expectRead;
};

TEST(ScanSessionFile, SidecarLookup) {
    // The sidecar is read unless the chat has both a custom title and a prompt. It is read only
    // when its name is in the listing's set, and never for an id holding "..", a backslash or a
    // slash.
    const std::vector<SidecarCase> cases = {
        {"no custom title", std::string(SESSION), true, "", true, true},
        {"title and prompt: never read", std::string(SESSION), true, titleRecord("T") + "\n", true,
         false},
        {"title without prompt: read", std::string(SESSION), false, titleRecord("T") + "\n", true,
         true},
        {"neither: read", std::string(SESSION), false, "", true, true},
        {"name not in the set", std::string(SESSION), true, "", false, false},
        {"session id with ..", "x..y", true, "", true, false},
        {"session id with a backslash", "x\\\\y", true, "", true, false},
        {"session id with a slash", "sub/x", true, "", true, false},
    };
    for (const SidecarCase& c : cases) {
        TempDir dir;
        // sub exists so that the sidecar for the id "sub/x" is really written. Its not being read
        // then comes from the id and not from a missing file.
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
        // The message part is always present, so only the type decides whether the first record
        // counts as a user prompt.
        std::string first = R"({"type":")" + std::string(c.prompt ? "user" : "system") +
                            R"(","sessionId":")" + c.sessionId +
                            R"(","cwd":"/w","timestamp":"t","message":{"parts":[{"text":"p"}]}})";
        dir.write(CHAT_NAME, first + "\n" + c.chat);
        // In the file the id reads x\\y, which JSON decodes to x\y. The sidecar name is built from
        // that decoded id.
        std::string decodedId = c.sessionId;
        if (decodedId == "x\\\\y") decodedId = "x\\y";
        const std::string sidecarName = decodedId + ".title.json";
        dir.write(sidecarName, SIDECAR);
        SidecarNameSet names;
        if (c.inSet) names.insert(sidecarName);
        const CatalogEntry entry = scan(dir, names).entry;
        // The entry is ok in every case: the sidecar only adds, or leaves out, its own two fields.
        ASSERT_EQ(entry.status, EntryStatus::Ok) << c.what;
        EXPECT_EQ(entry.sidecarDisplayName.has_value(), c.expectRead) << c.what;
        EXPECT_EQ(entry.sidecarSource.has_value(), c.expectRead) << c.what;
        if (c.expectRead) {
            // The display name comes back without the spaces around it in SIDECAR, and the source
            // comes back as written.
            EXPECT_EQ(entry.sidecarDisplayName, "Sidecar title") << c.what;
            EXPECT_EQ(entry.sidecarSource, "auto") << c.what;
        }
    }
}

// A sidecar with version 2 is listed and present, yet the entry stays ok with the fields of
// firstRecord() alone.
TEST(ScanSessionFile, UnusableSidecarLeavesTheEntryOk) {
    TempDir dir;
    dir.write(CHAT_NAME, lines({firstRecord()}));
    const std::string name = std::string(SESSION) + ".title.json";
    dir.write(name, R"({"version":2,"displayName":"T","source":"auto"})");
    const CatalogEntry entry = scan(dir, {name}).entry;
    EXPECT_EQ(entry.status, EntryStatus::Ok);
    EXPECT_EQ(presentFields(entry), baseFields());
}

// The contents cover skip, fallback, a two-read file and an ok file whose sidecar is read, since
// that file has a prompt and no title. The directory is reused, and each file is written over the
// last.
TEST(ScanSessionFile, ClosesEveryDescriptor) {
    TempDir dir;
    const auto before = testing::openDescriptors();
    for (const std::string& content :
         {std::string(), lines({"{bad"}), sizedTo(tenRecords(), 200000, "", Fill::Records),
          lines({firstRecord("")})}) {
        dir.write(CHAT_NAME, content);
        dir.write(std::string(SESSION) + ".title.json", SIDECAR);
        scan(dir, {std::string(SESSION) + ".title.json"});
    }
    // The set of open descriptors after all the scans must equal the set before them.
    EXPECT_EQ(testing::openDescriptors(), before);
}

// ---- The pool's read-ahead ----

// The catalog document of stored entries, as the program writes it.
std::string writtenDocument(const CatalogListing& listing,
                            std::span<const EntryText* const> chunks) {
    // An in-memory file receives the writer's output through a real descriptor, so the output can
    // be read back whole.
    const int fd = ::memfd_create("catalog", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    {
        // The writer lives in its own block, so it is gone before the descriptor is measured and
        // read.
        JsonWriter writer(fd, CATALOG_OUTPUT_BUFFER);
        EXPECT_FALSE(writeCatalogDocument(writer, chunks, listing.truncated).failed);
    }
    // The end offset is the number of bytes written. pread at offset 0 reads them back wherever
    // lseek left the file position.
    std::string document(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(fd, document.data(), document.size(), 0),
              static_cast<ssize_t>(document.size()));
    ::close(fd);
    return document;
}

// The catalog document of dir as the program writes it, with the given threads and
// read-ahead depth.
std::string catalogDocument(const std::string& dir, unsigned threads, std::size_t readAhead) {
    // The listing must succeed. Its directory descriptor and sidecar names are handed to the
    // workers.
    const CatalogListing listing = listCatalogFiles(dir, std::nullopt, false, 100000);
    EXPECT_EQ(listing.result, ListingResult::Listed);
    auto pool = runWorkers(std::span<const ChatFile>(listing.files), threads, readAhead,
                           CatalogWorker{listing.dir.get(), listing.sidecarNames});
    EXPECT_EQ(pool.spawnError, 0);
    EXPECT_TRUE(pool.faults.empty());
    std::vector<const EntryText*> chunks;
    // Each chunk's results are taken in the pool's order, and the document is written in that
    // order.
    for (const auto& chunk : pool.chunks) chunks.push_back(&chunk.results);
    return writtenDocument(listing, chunks);
}

// A directory of every status and read shape, each kind a few times over, with
// sidecars and modification times that interleave the kinds in the listing.
void writeEveryKind(const TempDir& dir) {
    // Fourteen kinds, each written six times, make 84 files: small with a title, small with a
    // sidecar, read whole with a tail source, two reads, empty, blank, a directory, a FIFO, a
    // symbolic link, malformed, without timestamp, a 70000-byte first line, exactly 131073 bytes,
    // and a managed header.
    constexpr std::size_t KINDS = 14;
    for (std::size_t n = 0; n < 6 * KINDS; ++n) {
        const std::string name = chatFileName(n);
        // Strips the six bytes of ".jsonl", so the stem serves both as the record's sessionId and
        // as the sidecar's name stem.
        const std::string stem = name.substr(0, name.size() - 6);
        const std::string path = dir / name;
        const std::string first =
            R"({"type":"user","sessionId":")" + stem +
            R"(","cwd":"/w","timestamp":"t","message":{"parts":[{"text":"p"}]}})";
        switch (n % KINDS) {
            case 0:
                dir.write(name, lines({first, titleRecord("T" + std::to_string(n))}));
                break;
            case 1:
                dir.write(name, lines({first}));
                dir.write(stem + ".title.json", SIDECAR);
                break;
            case 2:
                dir.write(name,
                          sizedTo(tenRecords(), 100000, sourceRecord("mid") + "\n", Fill::Records));
                break;
            case 3:
                dir.write(name, sizedTo(tenRecords(), 400000, sourceRecord("tail") + "\n",
                                        Fill::Records));
                break;
            case 4:
                dir.write(name, "");
                break;
            case 5:
                dir.write(name, "  \n\r\n");
                break;
            case 6:
                ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
                break;
            case 7:
                ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                break;
            case 8:
                ASSERT_EQ(::symlink((dir / chatFileName(0)).c_str(), path.c_str()), 0);
                break;
            case 9:
                dir.write(name, "{bad\n");
                break;
            case 10:
                dir.write(name, lines({R"({"sessionId":"s","cwd":"/w"})"}));
                break;
            case 11:
                dir.write(name, std::string(70000, 'x') + "\n" + first + "\n");
                break;
            case 12:
                dir.write(name, sizedTo(tenRecords(), 131073, "", Fill::Records));
                break;
            case 13:
                dir.write(name, lines({R"({"subtype":"managed_session_header_v1"})", first}));
                break;
        }
        // Modification times cycle through five seconds by n % 5 while kinds cycle by n % 14, so
        // files sharing a time are of mixed kinds. The symbolic links are left with their own
        // times.
        if (n % KINDS != 8) {
            const timespec times[2] = {{0, UTIME_OMIT},
                                       {1700000000 + static_cast<time_t>(n % 5), 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
}

// Read-ahead changes when files are opened, never what is read from them: the
// document is the same at depth 1 (one file at a time), the default depth and a
// depth beyond every chunk, whatever the thread count; no descriptor is left open.
TEST(CatalogWorker, SameDocumentAtEveryReadAheadDepth) {
    TempDir generated;
    writeEveryKind(generated);
    // The same check runs on the ORVA_EXAMPLE_CHATS directory and on the generated directory of
    // every kind.
    for (const std::string& dir : {std::string(ORVA_EXAMPLE_CHATS), generated.path()}) {
        SCOPED_TRACE(dir);
        const auto before = testing::openDescriptors();
        // One thread at depth 1 opens one file at a time, which makes this document the reference.
        const std::string reference = catalogDocument(dir, 1, 1);
        // The reference must hold each status, so the comparisons cover entries of every outcome.
        for (const std::string status : {"ok", "skip", "fallback"}) {
            EXPECT_NE(reference.find("\"status\":\"" + status + "\""), std::string::npos) << status;
        }
        for (const unsigned threads : {1U, 3U}) {
            for (const std::size_t depth :
                 {std::size_t{1}, DEFAULT_READ_AHEAD, std::size_t{1000}}) {
                EXPECT_EQ(catalogDocument(dir, threads, depth), reference)
                    << threads << " threads, depth " << depth;
            }
        }
        EXPECT_EQ(testing::openDescriptors(), before);
    }
}

// A thread of a balanced pool ends a piece and goes on with other files: each piece's
// text holds its own entries only, so that the pieces make the same document.
TEST(CatalogWorker, EachPieceHoldsItsOwnEntries) {
    // The worker is driven by hand on one thread: start, then prepare and finish for each file,
    // then end. Written in order, the pieces must give the reference document.
    TempDir dir;
    writeEveryKind(dir);
    const std::string reference = catalogDocument(dir.path(), 1, 1);
    const CatalogListing listing = listCatalogFiles(dir.path(), std::nullopt, false, 100000);
    const CatalogWorker worker{listing.dir.get(), listing.sidecarNames};
    auto thread = worker.start(listing.files.size());
    std::vector<EntryText> pieces;
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
        worker.finish(listing.files[i], worker.prepare(listing.files[i], thread), thread);
        // i % 3 == 0 ends a piece after files 0, 3, 6 and so on, so the first piece holds one file
        // and later ones three. The last file always ends a piece, so no entry is left out.
        if (i % 3 == 0 || i + 1 == listing.files.size()) pieces.push_back(worker.end(thread));
    }
    std::vector<const EntryText*> chunks;
    for (const EntryText& piece : pieces) chunks.push_back(&piece);
    EXPECT_EQ(writtenDocument(listing, chunks), reference);
}

// The chat directory is opened once and every file and sidecar is reached through
// that descriptor: when another directory takes its path between the listing and
// the scan, the document is the listed directory's, byte for byte, and nothing of
// the other one shows.
TEST(CatalogWorker, ADirectoryPutInPlaceAfterTheListingIsNotRead) {
    // The listed directory is moved onto chats for the listing and then moved back. A new chats,
    // holding other records and sidecars under the same names, takes its place before the workers
    // run.
    TempDir top;
    const std::string chats = top / "chats";
    ASSERT_EQ(::mkdir(chats.c_str(), 0755), 0);
    {
        TempDir listed;
        writeEveryKind(listed);
        const std::string reference = catalogDocument(listed.path(), 1, 1);
        ASSERT_EQ(::rmdir(chats.c_str()), 0);
        ASSERT_EQ(::rename(listed.path().c_str(), chats.c_str()), 0);
        // The listing is made while chats is the listed directory, so its descriptor refers to
        // that directory after it moves away.
        const CatalogListing listing = listCatalogFiles(chats, std::nullopt, false, 1000);
        ASSERT_EQ(::rename(chats.c_str(), listed.path().c_str()), 0);
        ASSERT_EQ(::mkdir(chats.c_str(), 0755), 0);
        for (const ChatFile& file : listing.files) {
            // Every listed name is recreated in the new directory with another session's record,
            // so any read by path would change the document.
            std::ofstream(chats + "/" + file.name)
                << R"({"type":"user","sessionId":"other","cwd":"/other","timestamp":"t"})"
                << "\n";
        }
        for (const std::string& name : listing.sidecarNames)
            std::ofstream(chats + "/" + name)
                << R"({"version":1,"displayName":"/other","source":"auto"})";
        auto pool = runWorkers(std::span<const ChatFile>(listing.files), 2, DEFAULT_READ_AHEAD,
                               CatalogWorker{listing.dir.get(), listing.sidecarNames});
        ASSERT_TRUE(pool.faults.empty());
        std::vector<const EntryText*> chunks;
        for (const auto& chunk : pool.chunks) chunks.push_back(&chunk.results);
        EXPECT_EQ(writtenDocument(listing, chunks), reference);
        // No text of the new directory's files or sidecars may appear in the document.
        EXPECT_EQ(writtenDocument(listing, chunks).find("/other"), std::string::npos);
    }
}

// With no descriptor to spare, every early open fails with EMFILE: each file is
// opened again at its turn and gets the entry it gets without read-ahead.
TEST(CatalogWorker, EarlyOpensWithoutDescriptorsAreRetriedAtTheirTurn) {
    TempDir generated;
    writeEveryKind(generated);
    const std::string reference = catalogDocument(generated.path(), 1, 1);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for the chat file at its turn and its sidecar, and nothing ahead. New
    // descriptors take the lowest free numbers, so only those open low down count.
    std::size_t open = 0;
    // Counts the open descriptors below 64, and the limit is then set just two above that count.
    for (const int fd : testing::openDescriptors()) open += fd < 64;
    // Two spare descriptors: one for the chat file at its turn and one for its sidecar, with none
    // left for files opened ahead.
    const rlim_t tight = static_cast<rlim_t>(open + 2);
    std::string document;
    {
        const CatalogListing listing =
            listCatalogFiles(generated.path(), std::nullopt, false, 1000);
        const rlimit limited = {tight, saved.rlim_max};
        // The limit is lowered only after the listing, so the listing's own opens are not
        // affected.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
        // One thread with read-ahead 16, so the worker tries to open files ahead of their turn,
        // and those early opens fail.
        auto pool = runWorkers(std::span<const ChatFile>(listing.files), 1, 16,
                               CatalogWorker{listing.dir.get(), listing.sidecarNames});
        // The limit is restored right after the run, so the assertions and the document writing
        // that follow have descriptors again.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        // One thread yields one chunk.
        ASSERT_EQ(pool.chunks.size(), 1U);
        const EntryText* const chunk = &pool.chunks[0].results;
        document = writtenDocument(listing, {&chunk, 1});
    }
    EXPECT_EQ(document, reference);
}

// ---- The backward source search ----

struct TailCase {
    const char* what;
    std::string window;
    // When true, the window's first piece is the end of an earlier line and must be dropped.
    bool startsMidLine;
    // The expected sourceType and sourceId, or none when no source record should be found.
    std::optional<std::pair<std::string, OptionalString>> expected;
};

TEST(FindTailSessionSource, Cases) {
    // The search takes the last source record with a string sourceType, even an empty one.
    // Malformed lines, a non-string sourceType and records of another type or subtype are passed
    // over, and "session_source" elsewhere in a record is not enough. Only a line feed separates
    // lines, so a carriage return joins two records into one unreadable line. Blanks and carriage
    // returns around a line are stripped, and the final piece needs no line feed.
    const std::vector<TailCase> cases = {
        {"last of two", lines({sourceRecord("a"), sourceRecord("b", R"(,"sourceId":"b-1")")}),
         false, std::pair{std::string("b"), OptionalString("b-1")}},
        {"without id", lines({sourceRecord("a", "")}), false,
         std::pair{std::string("a"), OptionalString()}},
        {"empty sourceType is a hit", lines({sourceRecord("a"), sourceRecord("", "")}), false,
         std::pair{std::string(""), OptionalString()}},
        {"malformed last line passed over",
         lines({sourceRecord("a")}) + R"({"type":"system","subtype":"session_source)", false,
         std::pair{std::string("a"), OptionalString("src-1")}},
        {"non-string sourceType passed over",
         lines(
             {sourceRecord("a"),
              R"({"type":"system","subtype":"session_source","systemPayload":{"sourceType":1}})"}),
         false, std::pair{std::string("a"), OptionalString("src-1")}},
        {"wrong type or subtype passed over",
         lines(
             {sourceRecord("a"),
              R"({"type":"user","subtype":"session_source","systemPayload":{"sourceType":"u"}})",
              R"({"type":"system","subtype":"x","note":"session_source","systemPayload":{"sourceType":"x"}})"}),
         false, std::pair{std::string("a"), OptionalString("src-1")}},
        {"first piece kept at a line start", sourceRecord("a") + "\n" + assistantRecord(), false,
         std::pair{std::string("a"), OptionalString("src-1")}},
        {"first piece dropped mid-line", sourceRecord("a") + "\n" + assistantRecord(), true,
         std::nullopt},
        {"only piece dropped mid-line", sourceRecord("a"), true, std::nullopt},
        {"final piece without a line feed", assistantRecord() + "\n" + sourceRecord("z"), true,
         std::pair{std::string("z"), OptionalString("src-1")}},
        {"carriage return is no separator", assistantRecord() + "\r" + sourceRecord("a") + "\n",
         false, std::nullopt},
        {"CR LF and blanks stripped", "\r\n \t" + sourceRecord("c") + " \r\n\r\n", false,
         std::pair{std::string("c"), OptionalString("src-1")}},
        {"no source record", lines({assistantRecord(), titleRecord("T")}), false, std::nullopt},
        {"empty window", "", false, std::nullopt},
    };
    for (const TailCase& c : cases) {
        const std::optional<TailSessionSource> found =
            findTailSessionSource(c.window, c.startsMidLine);
        // An ASSERT, so that a case with no result stops before the result is dereferenced.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(found->sourceType, c.expected->first) << c.what;
            EXPECT_EQ(found->sourceId, c.expected->second) << c.what;
        }
    }
}

}  // namespace
}  // namespace orva
