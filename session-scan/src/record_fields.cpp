#include "record_fields.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json_reader.h"

namespace orva {
namespace {

// The record object is level 0; these are the levels of the values skipped in it.
constexpr unsigned TOP_MEMBER_DEPTH = 1;
constexpr unsigned NESTED_MEMBER_DEPTH = 2;  // members of systemPayload and message
constexpr unsigned PART_DEPTH = 3;           // elements of message.parts
constexpr unsigned PART_MEMBER_DEPTH = 4;    // members of a part object

// clang-format off
enum class TopKey { Other, SessionId, Cwd, Timestamp, GitBranch, Type, Subtype, SystemPayload, Message };
enum class PayloadKey { Other, ParentSessionId, SourceType, SourceId, Engine, DisplayText };

// The Size bytes at text as one number, when Size is 4 or 8.
template <std::size_t Size>
auto bytesAt(const char* text) {
    std::conditional_t<Size == 8, std::uint64_t, std::uint32_t> value;
    std::memcpy(&value, text, Size);
    return value;
}

// key is exactly word, compared in two overlapping words rather than by a call.
template <std::size_t N>
bool is(std::string_view key, const char (&word)[N]) {
    constexpr std::size_t SIZE = N - 1;
    static_assert(SIZE >= 4 && SIZE <= 16, "keys of 4 to 16 bytes");
    constexpr std::size_t WORD = SIZE >= 8 ? 8 : 4;
    if (key.size() != SIZE) return false;
    const char* const bytes = key.data();
    return ((bytesAt<WORD>(bytes) ^ bytesAt<WORD>(word)) |
            (bytesAt<WORD>(bytes + SIZE - WORD) ^ bytesAt<WORD>(word + SIZE - WORD))) == 0;
}

// Matched by length first, then by bytes.
TopKey classifyTopKey(std::string_view key) {
    switch (key.size()) {
        case 3: return key == "cwd" ? TopKey::Cwd : TopKey::Other;
        case 4: return is(key, "type") ? TopKey::Type : TopKey::Other;
        case 7:
            if (is(key, "subtype")) return TopKey::Subtype;
            if (is(key, "message")) return TopKey::Message;
            return TopKey::Other;
        case 9:
            if (is(key, "sessionId")) return TopKey::SessionId;
            if (is(key, "timestamp")) return TopKey::Timestamp;
            if (is(key, "gitBranch")) return TopKey::GitBranch;
            return TopKey::Other;
        case 13: return is(key, "systemPayload") ? TopKey::SystemPayload : TopKey::Other;
        default: return TopKey::Other;
    }
}

PayloadKey classifyPayloadKey(std::string_view key) {
    switch (key.size()) {
        case 6: return is(key, "engine") ? PayloadKey::Engine : PayloadKey::Other;
        case 8: return is(key, "sourceId") ? PayloadKey::SourceId : PayloadKey::Other;
        case 10: return is(key, "sourceType") ? PayloadKey::SourceType : PayloadKey::Other;
        case 11: return is(key, "displayText") ? PayloadKey::DisplayText : PayloadKey::Other;
        case 15: return is(key, "parentSessionId") ? PayloadKey::ParentSessionId : PayloadKey::Other;
        default: return PayloadKey::Other;
    }
}
// clang-format on

// A string, checked and left in place in the line, into field.
bool readStringValue(JsonCursor& cursor, RecordString& field) {
    StringInPlace text;
    if (!takePlainString(cursor, text.body) && !readStringInPlace(cursor, text)) return false;
    field.setInPlace(text);
    return true;
}

void clearPayload(SystemPayloadFields& payload) {
    forEachPayloadString(payload, [](RecordString& text) { text.reset(); });
    payload.hasDisplayText = false;
}

// A cleared record that keeps the buffers of its strings.
void clearRecord(RecordFields& fields) {
    forEachString(fields, [](RecordString& text) { text.reset(); });
    fields.systemPayload.hasDisplayText = false;
    fields.gitBranchNonString = false;
    fields.hasSubtype = false;
    fields.partTextNonString = false;
}

// The object replaces the payload whole, so it is read into a cleared one.
bool readSystemPayload(JsonCursor& cursor, std::string& keys, SystemPayloadFields& payload) {
    clearPayload(payload);
    return walkObject(cursor, keys, [&](std::string_view key) {
        switch (classifyPayloadKey(key)) {
            case PayloadKey::ParentSessionId:
                return readStringMember(cursor, payload.parentSessionId, NESTED_MEMBER_DEPTH);
            case PayloadKey::SourceType:
                return readStringMember(cursor, payload.sourceType, NESTED_MEMBER_DEPTH);
            case PayloadKey::SourceId:
                return readStringMember(cursor, payload.sourceId, NESTED_MEMBER_DEPTH);
            case PayloadKey::Engine:
                return readStringMember(cursor, payload.engine, NESTED_MEMBER_DEPTH);
            case PayloadKey::DisplayText:
                payload.hasDisplayText = true;
                return readStringMember(cursor, payload.displayText, NESTED_MEMBER_DEPTH);
            case PayloadKey::Other:
                break;
        }
        return skipMemberValue(cursor, NESTED_MEMBER_DEPTH);
    });
}

// The part-text search of one message object. The first part object with a "text"
// member decides; every later element is only skipped. text is the record's
// messageText, cleared when the message object starts: the object's result replaces
// it whole.
struct PartSearch {
    RecordString& text;
    bool nonString = false;
    bool decided = false;
};

bool readPartObject(JsonCursor& cursor, std::string& keys, PartSearch& search) {
    return walkObject(cursor, keys, [&](std::string_view key) {
        if (!is(key, "text")) return skipMemberValue(cursor, PART_MEMBER_DEPTH);
        search.decided = true;
        if (nextIs(cursor, '"')) return readStringValue(cursor, search.text);
        search.nonString = true;
        return skipMemberValue(cursor, PART_MEMBER_DEPTH);
    });
}

// The cursor stands just after the opening bracket of a "parts" array.
bool readParts(JsonCursor& cursor, std::string& keys, PartSearch& search) {
    skipJsonWhitespace(cursor);
    if (consume(cursor, ']')) return true;
    for (;;) {
        skipJsonWhitespace(cursor);
        if (!search.decided && consume(cursor, '{')) {
            if (!readPartObject(cursor, keys, search)) return false;
        } else if (!skipMemberValue(cursor, PART_DEPTH)) {
            return false;
        }
        skipJsonWhitespace(cursor);
        if (consume(cursor, ',')) continue;
        return consume(cursor, ']');
    }
}

bool readMessage(JsonCursor& cursor, std::string& keys, RecordFields& fields) {
    fields.messageText.reset();
    PartSearch search{fields.messageText};
    const bool read = walkObject(cursor, keys, [&](std::string_view key) {
        if (is(key, "parts") && consume(cursor, '[')) return readParts(cursor, keys, search);
        return skipMemberValue(cursor, NESTED_MEMBER_DEPTH);
    });
    fields.partTextNonString = search.nonString;
    return read;
}

bool readTopMember(JsonCursor& cursor, std::string& keys, std::string_view key,
                   RecordFields& fields) {
    switch (classifyTopKey(key)) {
        case TopKey::SessionId:
            return readStringMember(cursor, fields.sessionId, TOP_MEMBER_DEPTH);
        case TopKey::Cwd:
            return readStringMember(cursor, fields.cwd, TOP_MEMBER_DEPTH);
        case TopKey::Timestamp:
            return readStringMember(cursor, fields.timestamp, TOP_MEMBER_DEPTH);
        case TopKey::Type:
            return readStringMember(cursor, fields.type, TOP_MEMBER_DEPTH);
        case TopKey::GitBranch:
            fields.gitBranchNonString = !nextIs(cursor, '"');
            return readStringMember(cursor, fields.gitBranch, TOP_MEMBER_DEPTH);
        case TopKey::Subtype:
            fields.hasSubtype = true;
            return readStringMember(cursor, fields.subtype, TOP_MEMBER_DEPTH);
        case TopKey::SystemPayload:
            if (consume(cursor, '{')) return readSystemPayload(cursor, keys, fields.systemPayload);
            clearPayload(fields.systemPayload);
            return skipMemberValue(cursor, TOP_MEMBER_DEPTH);
        case TopKey::Message:
            if (consume(cursor, '{')) return readMessage(cursor, keys, fields);
            fields.messageText.reset();
            fields.partTextNonString = false;
            return skipMemberValue(cursor, TOP_MEMBER_DEPTH);
        case TopKey::Other:
            break;
    }
    return skipMemberValue(cursor, TOP_MEMBER_DEPTH);
}

// The record of line, its strings looked up in strings when there is an index.
bool extractFields(std::string_view line, const StringIndex* strings, RecordFields& fields) {
    // Each thread keeps its key buffer from line to line.
    thread_local std::string keys;
    JsonCursor cursor{line.data(), line.size(), 0, strings};
    skipJsonWhitespace(cursor);
    if (!consume(cursor, '{')) return false;
    clearRecord(fields);
    const bool read = walkObject(cursor, keys, [&](std::string_view key) {
        return readTopMember(cursor, keys, key, fields);
    });
    if (!read) return false;
    skipJsonWhitespace(cursor);
    return atEnd(cursor);
}

}  // namespace

bool readStringMember(JsonCursor& cursor, RecordString& field, unsigned depth) {
    if (nextIs(cursor, '"')) return readStringValue(cursor, field);
    field.reset();
    return skipMemberValue(cursor, depth);
}

bool extractRecordFieldsInto(std::string_view line, RecordFields& fields) {
    // Each thread keeps its index storage from line to line.
    thread_local std::vector<StringBlock> indexStorage;
    const std::optional<StringIndex> strings = indexStrings(line, indexStorage);
    return extractFields(line, strings ? &*strings : nullptr, fields);
}

bool extractRecordFieldsInto(const IndexedLine& line, RecordFields& fields) {
    return extractFields(line.line, line.strings ? &*line.strings : nullptr, fields);
}

bool RecordString::empty() const {
    switch (state_) {
        case State::Absent:
            return true;
        case State::InPlace:
            return inPlace_.body.empty();
        case State::Owned:
            return text_.empty();
    }
    return true;
}

std::string_view RecordString::operator*() const {
    if (state_ == State::Absent) return {};
    if (state_ == State::Owned) return text_;
    if (!inPlace_.escaped) return inPlace_.body;
    if (!decoded_) {
        decodeInPlace(inPlace_, text_);
        decoded_ = true;
    }
    return text_;
}

RecordString& RecordString::operator=(std::string_view text) {
    state_ = State::Owned;
    text_.assign(text);
    return *this;
}

void RecordString::setInPlace(const StringInPlace& text) {
    state_ = State::InPlace;
    inPlace_ = text;
    decoded_ = false;
}

void RecordString::own() {
    if (state_ != State::InPlace) return;
    if (!decoded_) decodeInPlace(inPlace_, text_);
    state_ = State::Owned;
}

}  // namespace orva
