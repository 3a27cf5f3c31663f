// The member tables of the two entries against the JSON Schemas of the documents,
// and the writer's walk of them: the keys of an ok entry, their order, which are
// always written (the schemas read with the scanner's own reader), and the entry the
// writer makes when every member is present or
// none is.
#include "scan_entries.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry_text.h"
#include "json_reader.h"
#include "json_writer.h"

namespace orva {
namespace {

using Keys = std::vector<std::string>;

// A JSON text and the position of one value in it, walked with the scanner's reader.
struct JsonAt {
    std::string text;
    std::size_t position = 0;

    JsonCursor cursor() const { return {text.data(), text.size(), position}; }

    // The value of member key of this object; the same position when there is none,
    // which the key checks then report.
    JsonAt operator[](std::string_view key) const {
        JsonCursor cursor = this->cursor();
        std::string scratch;
        std::size_t found = position;
        skipJsonWhitespace(cursor);
        if (!consume(cursor, '{')) return *this;
        walkObject(cursor, scratch, [&](std::string_view member) {
            if (member != key) return skipValue(cursor, 1);
            found = cursor.position;
            return false;
        });
        return {text, found};
    }

    // The keys of this object, in order.
    Keys keys() const {
        JsonCursor cursor = this->cursor();
        std::string scratch;
        Keys keys;
        skipJsonWhitespace(cursor);
        if (!consume(cursor, '{')) return keys;
        walkObject(cursor, scratch, [&](std::string_view key) {
            keys.emplace_back(key);
            return skipValue(cursor, 1);
        });
        return keys;
    }

    // The strings of this array, in order.
    Keys strings() const {
        JsonCursor cursor = this->cursor();
        Keys strings;
        skipJsonWhitespace(cursor);
        if (!consume(cursor, '[')) return strings;
        for (;;) {
            skipJsonWhitespace(cursor);
            std::optional<std::string> string = readString(cursor);
            if (!string) return strings;
            strings.push_back(std::move(*string));
            skipJsonWhitespace(cursor);
            if (!consume(cursor, ',')) return strings;
        }
    }
};

JsonAt loadSchema(const char* path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return {std::string(std::istreambuf_iterator<char>(file), {}), 0};
}

Keys propertyKeys(const JsonAt& object) {
    return object["properties"].keys();
}

Keys requiredKeys(const JsonAt& object) {
    return object["required"].strings();
}

template <class View, std::size_t N>
Keys tableKeys(Keys keys, const std::array<EntryMember<View>, N>& table, bool alwaysOnly) {
    for (const EntryMember<View>& member : table) {
        if (!alwaysOnly || member.presence == Presence::Always) keys.emplace_back(member.key);
    }
    return keys;
}

TEST(EntryMembers, CatalogTableMatchesTheSchema) {
    const JsonAt okEntry = loadSchema(ORVA_CATALOG_SCHEMA)["$defs"]["okEntry"];
    Keys expected = tableKeys({"name", "mtimeMs", "status"}, CATALOG_MEMBERS, false);
    expected.emplace_back(TITLE_SIDECAR_KEY);
    EXPECT_EQ(propertyKeys(okEntry), expected);
    EXPECT_EQ(requiredKeys(okEntry),
              tableKeys({"name", "mtimeMs", "status"}, CATALOG_MEMBERS, true));

    const JsonAt sidecar = okEntry["properties"][TITLE_SIDECAR_KEY];
    const Keys sidecarKeys = tableKeys({}, TITLE_SIDECAR_MEMBERS, false);
    EXPECT_EQ(propertyKeys(sidecar), sidecarKeys);
    EXPECT_EQ(requiredKeys(sidecar), sidecarKeys) << "the object is written only whole";
}

TEST(EntryMembers, ProjectIdTableMatchesTheSchema) {
    const JsonAt okEntry = loadSchema(ORVA_PROJECT_IDS_SCHEMA)["$defs"]["okEntry"];
    EXPECT_EQ(propertyKeys(okEntry), tableKeys({"name", "status"}, PROJECT_ID_MEMBERS, false));
    EXPECT_EQ(requiredKeys(okEntry), tableKeys({"name", "status"}, PROJECT_ID_MEMBERS, true));
}

std::string entryText(const EntryText& text) {
    std::string joined;
    for (std::string_view piece : text.pieces()) joined += piece;
    return joined;
}

// The keys of one written entry, nested objects' keys as "outer.inner", in order.
Keys writtenKeys(const std::string& entry) {
    const JsonAt object{entry, 0};
    Keys keys;
    for (const std::string& key : object.keys()) {
        keys.push_back(key);
        for (const std::string& inner : object[key].keys()) keys.push_back(key + "." + inner);
    }
    return keys;
}

TEST(EntryMembers, TheWriterWalksTheCatalogTable) {
    CatalogView full;
    full.status = EntryStatus::Ok;
    for (const auto& member : CATALOG_MEMBERS) full.*member.value = member.key;
    for (const auto& member : TITLE_SIDECAR_MEMBERS) full.*member.value = member.key;
    EntryText text;
    appendCatalogEntry(text, "n.jsonl", 1.5, full);
    Keys expected = tableKeys({"name", "mtimeMs", "status"}, CATALOG_MEMBERS, false);
    expected.emplace_back(TITLE_SIDECAR_KEY);
    for (const auto& member : TITLE_SIDECAR_MEMBERS)
        expected.push_back(std::string(TITLE_SIDECAR_KEY) + "." + std::string(member.key));
    EXPECT_EQ(writtenKeys(entryText(text)), expected);

    CatalogView empty;
    empty.status = EntryStatus::Ok;
    empty.sidecarDisplayName = "half a sidecar";
    EntryText emptyText;
    appendCatalogEntry(emptyText, "n.jsonl", 1.5, empty);
    EXPECT_EQ(entryText(emptyText),
              R"({"name":"n.jsonl","mtimeMs":1.5,"status":"ok","sessionId":null,"cwd":null,)"
              R"("startTime":null})");
}

TEST(EntryMembers, TheWriterWalksTheProjectIdTable) {
    ProjectIdView full;
    full.status = EntryStatus::Ok;
    for (const auto& member : PROJECT_ID_MEMBERS) full.*member.value = member.key;
    EntryText text;
    appendProjectIdEntry(text, "n.jsonl", full);
    EXPECT_EQ(writtenKeys(entryText(text)),
              tableKeys({"name", "status"}, PROJECT_ID_MEMBERS, false));
}

// An entry that is not ok has only its frame, whatever its view holds.
TEST(EntryMembers, EntriesNotOkLeaveEveryMemberOut) {
    for (EntryStatus status : {EntryStatus::Skip, EntryStatus::Fallback}) {
        CatalogView view;
        view.status = status;
        for (const auto& member : CATALOG_MEMBERS) view.*member.value = member.key;
        EntryText text;
        appendCatalogEntry(text, "n.jsonl", 2, view);
        EXPECT_EQ(writtenKeys(entryText(text)), (Keys{"name", "mtimeMs", "status"}));
    }
}

}  // namespace
}  // namespace orva
