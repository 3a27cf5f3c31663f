// What the tests and fuzzers ask of the scanner's parts besides what the program
// asks: a string skipped on its own, a record whose strings are its own, and the
// text of one number as a catalog entry writes it. Each is made of the parts the
// program uses, so that what they check is what runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "entry_text.h"
#include "json_reader.h"
#include "json_writer.h"
#include "record_fields.h"

namespace orva::probe {

// skipValue where the value must be a string; the cursor moves only on success.
inline bool skipString(JsonCursor& cursor) {
    JsonCursor string = cursor;
    skipJsonWhitespace(string);
    if (!nextIs(string, '"') || !skipValue(string, 1)) return false;
    cursor = string;
    return true;
}

// The record of line with every string decoded into bytes of its own; absent when
// the line is not exactly one well-formed JSON object.
inline std::optional<RecordFields> extractRecordFields(std::string_view line) {
    RecordFields fields;
    if (!extractRecordFieldsInto(line, fields)) return std::nullopt;
    forEachString(fields, [](RecordString& text) { text.own(); });
    return fields;
}

// The text of value as the mtimeMs of a catalog entry.
inline std::string formatNumber(double value) {
    EntryText text;
    appendCatalogEntry(text, "", value, CatalogView());
    std::string entry;
    for (std::string_view piece : text.pieces()) entry += piece;
    constexpr std::string_view BEFORE = "\"mtimeMs\":";
    const std::size_t start = entry.find(BEFORE) + BEFORE.size();
    return entry.substr(start, entry.find(",\"status\"", start) - start);
}

}  // namespace orva::probe
