// Extraction of the known members of one chat record (one JSON object per line)
// in a single forward pass.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "json_reader.h"
#include "optional_string.h"

namespace orva {

// A string member of a record. It is checked as a decoded string is when the record
// is read, but decoded only when asked for, since most of what a record holds is never
// used (only the first record's session fields, only one prompt of a file): until
// then it is the string's body in the line, which must outlive the record, and a body
// without escapes is its value already; own() makes it independent of the line.
class RecordString {
  public:
    bool has_value() const { return state_ != State::Absent; }
    explicit operator bool() const { return has_value(); }
    // An escape never decodes to nothing, so a body is empty exactly when its text is.
    bool empty() const;
    // The decoded text, decoded at the first call; valid until the string changes.
    std::string_view operator*() const;

    RecordString& operator=(std::string_view text);  // present, and its own
    void reset() { state_ = State::Absent; }
    void setInPlace(const StringInPlace& text);
    // Decodes a string left in place into bytes of its own, so that the line may go.
    void own();

    friend bool operator==(const RecordString& a, const RecordString& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const RecordString& a, std::string_view text) {
        return a.has_value() && *a == text;
    }

  private:
    enum class State : unsigned char { Absent, InPlace, Owned };
    State state_ = State::Absent;
    StringInPlace inPlace_;
    // Owned: the text. In place with escapes: the decoding, once made (decoded_ says
    // so). Its capacity is kept from value to value.
    mutable std::string text_;
    mutable bool decoded_ = false;
};

// The string's value as a view, absent when it is.
inline std::optional<std::string_view> viewOf(const RecordString& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The string's value as an owned copy, absent when it is.
inline OptionalString copyOf(const RecordString& text) {
    return text ? OptionalString(*text) : std::nullopt;
}

struct SystemPayloadFields {
    RecordString parentSessionId;
    RecordString sourceType;
    RecordString sourceId;
    RecordString engine;
    RecordString displayText;
    bool hasDisplayText = false;

    bool operator==(const SystemPayloadFields&) const = default;
};

struct RecordFields {
    RecordString sessionId;
    RecordString cwd;
    RecordString timestamp;
    RecordString gitBranch;
    RecordString type;
    RecordString subtype;
    SystemPayloadFields systemPayload;
    RecordString messageText;
    bool gitBranchNonString = false;
    bool hasSubtype = false;
    bool partTextNonString = false;

    bool operator==(const RecordFields&) const = default;
};

// A string member of an object, the cursor on its value: a string, checked as a
// decoded one is and left in place, replaces field; any other value clears field and
// is skipped at depth. False when the value is malformed.
bool readStringMember(JsonCursor& cursor, RecordString& field, unsigned depth);

// Every string of a record, in one table: the record's own strings, then those of
// its systemPayload. Clearing a record walks it, and so does every check of a whole record.
inline constexpr std::array<RecordString RecordFields::*, 7> RECORD_STRINGS = {
    &RecordFields::sessionId,  &RecordFields::cwd,  &RecordFields::timestamp,
    &RecordFields::gitBranch,  &RecordFields::type, &RecordFields::subtype,
    &RecordFields::messageText};
inline constexpr std::array<RecordString SystemPayloadFields::*, 5> PAYLOAD_STRINGS = {
    &SystemPayloadFields::parentSessionId, &SystemPayloadFields::sourceType,
    &SystemPayloadFields::sourceId, &SystemPayloadFields::engine,
    &SystemPayloadFields::displayText};

// Calls visit on every string of the payload.
template <typename Payload, typename Visit>
void forEachPayloadString(Payload& payload, Visit&& visit) {
    for (RecordString SystemPayloadFields::*member : PAYLOAD_STRINGS) visit(payload.*member);
}

// Calls visit on every string of the record (RecordFields, const or not).
template <typename Fields, typename Visit>
void forEachString(Fields& fields, Visit&& visit) {
    for (RecordString RecordFields::*member : RECORD_STRINGS) visit(fields.*member);
    forEachPayloadString(fields.systemPayload, visit);
}

// Extracts the record of line (trimmed of ASCII whitespace and not empty) into fields,
// replacing everything it held, its strings left in place in the line; it
// allocates nothing, and decoding a string with escapes that is asked for allocates
// only when it is longer than any before in the same place. False when the line is
// not one well-formed object; fields then holds anything.
bool extractRecordFieldsInto(std::string_view line, RecordFields& fields);
// The same for a line found by nextIndexedLine, with the index made with it.
bool extractRecordFieldsInto(const IndexedLine& line, RecordFields& fields);

}  // namespace orva
