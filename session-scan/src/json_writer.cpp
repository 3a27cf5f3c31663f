#include "json_writer.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json_reader.h"  // scanStringRun

namespace orva {

namespace {

// Longest plain form of a finite double: "-", 309 integer digits, or "0." and 323
// zeros before the 17 significant digits of the smallest subnormal.
constexpr std::size_t NUMBER_TEXT_CAPACITY = 400;

// The escape of each byte, or an empty entry when the byte is written as it is.
struct EscapeTable {
    std::array<std::array<char, 7>, 256> text{};
    std::array<unsigned char, 256> length{};

    constexpr EscapeTable() {
        constexpr char hex[] = "0123456789abcdef";
        for (unsigned byte = 0; byte < 0x20; ++byte) {
            text[byte] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF], 0};
            length[byte] = 6;
        }
        const auto shortEscape = [this](unsigned byte, char letter) {
            text[byte] = {'\\', letter, 0, 0, 0, 0, 0};
            length[byte] = 2;
        };
        shortEscape(0x08, 'b');
        shortEscape(0x09, 't');
        shortEscape(0x0A, 'n');
        shortEscape(0x0C, 'f');
        shortEscape(0x0D, 'r');
        shortEscape(0x22, '"');
        shortEscape(0x5C, '\\');
    }
};

constexpr EscapeTable ESCAPES;

std::size_t formatNumberInto(double value, char* out) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    // Shortest round-trip digits and their exponent, laid out without an exponent.
    char scientific[64];
    const auto converted = std::to_chars(scientific, scientific + sizeof(scientific), value,
                                         std::chars_format::scientific);
    const std::string_view text(scientific, static_cast<std::size_t>(converted.ptr - scientific));
    std::size_t pos = 0;
    char* cursor = out;
    if (text[pos] == '-') {
        *cursor++ = '-';
        ++pos;
    }
    const std::size_t mark = text.find('e');
    char digits[24];
    std::size_t digitCount = 0;
    for (std::size_t i = pos; i < mark; ++i) {
        if (text[i] != '.') digits[digitCount++] = text[i];
    }
    int exponent = 0;
    std::from_chars(text.data() + mark + (text[mark + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);

    if (exponent < 0) {
        *cursor++ = '0';
        *cursor++ = '.';
        for (int i = -1; i > exponent; --i) *cursor++ = '0';
        std::memcpy(cursor, digits, digitCount);
        cursor += digitCount;
    } else {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digitCount <= integerDigits) {
            std::memcpy(cursor, digits, digitCount);
            cursor += digitCount;
            for (std::size_t i = digitCount; i < integerDigits; ++i) *cursor++ = '0';
        } else {
            std::memcpy(cursor, digits, integerDigits);
            cursor += integerDigits;
            *cursor++ = '.';
            std::memcpy(cursor, digits + integerDigits, digitCount - integerDigits);
            cursor += digitCount - integerDigits;
        }
    }
    return static_cast<std::size_t>(cursor - out);
}

// The bounded output of one entry: the caller has made room for everything appended.
struct EntryOut {
    char* at;

    void raw(std::string_view bytes) {
        std::memcpy(at, bytes.data(), bytes.size());
        at += bytes.size();
    }
    void string(std::string_view text) { at = writeJsonString(at, text); }
    void number(double value) { at += formatNumberInto(value, at); }
    // ,"key": after the members before it, or "key": first in its object.
    void key(std::string_view name, bool first) {
        raw(first ? "\"" : ",\"");
        raw(name);
        raw("\":");
    }
    // The members of the table whose values view holds, by the table's presence rules.
    template <class View, std::size_t N>
    void members(const std::array<EntryMember<View>, N>& table, const View& view, bool first) {
        for (const EntryMember<View>& member : table) {
            const OptionalView& value = view.*member.value;
            if (!value && member.presence == Presence::IfPresent) continue;
            key(member.key, first);
            first = false;
            if (value) {
                string(*value);
            } else {
                raw("null");
            }
        }
    }
    void status(EntryStatus value) {
        raw(",\"status\":\"");
        raw(statusText(value));
        raw("\"");
    }
};

// Room for the keys, punctuation and number of any entry: under 300 bytes of keys
// and punctuation, and the longest number.
constexpr std::size_t ENTRY_FRAME_BOUND = 512 + NUMBER_TEXT_CAPACITY;

// Room for the strings of every member of table that view holds.
template <class View, std::size_t N>
std::size_t membersBound(const std::array<EntryMember<View>, N>& table, const View& view) {
    std::size_t bound = 0;
    for (const EntryMember<View>& member : table) {
        const OptionalView& value = view.*member.value;
        bound += value ? jsonStringBound(value->size()) : 0;
    }
    return bound;
}

// Room for one entry's frame, its name and its members' strings.
std::size_t entryBound(std::string_view name, std::size_t strings) {
    return ENTRY_FRAME_BOUND + jsonStringBound(name.size()) + strings;
}

EntryOut startEntry(EntryText& text, std::size_t bound) {
    EntryOut out{text.room(bound)};
    if (text.entries() > 0) out.raw(",");
    return out;
}

void writeCatalogHead(JsonWriter& writer, bool truncated) {
    writer.raw("{\"version\":1,\"truncated\":");
    writer.raw(truncated ? "true" : "false");
    writer.raw(",\"entries\":[");
}

// The chunks' texts joined by commas, then the document's end.
WriteResult writeChunks(JsonWriter& writer, std::span<const EntryText* const> chunks) {
    bool first = true;
    for (const EntryText* chunk : chunks) {
        if (chunk->entries() == 0) continue;
        if (!first) writer.raw(",");
        first = false;
        for (const std::string_view piece : chunk->pieces()) writer.raw(piece);
    }
    return writer.finish();
}

}  // namespace

JsonWriter::JsonWriter(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {}

std::size_t writeFully(int fd, std::string_view bytes, WriteResult& result) {
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            result = {true, written < 0 ? errno : 0};
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    return done;
}

JsonWriter::~JsonWriter() {
    // One last attempt for whatever is still buffered; its outcome cannot be reported.
    WriteResult ignored;
    writeFully(fd_, {buffer_.data(), used_}, ignored);
}

void JsonWriter::flushBuffer() {
    const std::size_t written = writeFully(fd_, {buffer_.data(), used_}, result_);
    // Keep what was not written, at the front, for the destructor's last attempt.
    std::memmove(buffer_.data(), buffer_.data() + written, used_ - written);
    used_ -= written;
}

void JsonWriter::raw(std::string_view bytes) {
    if (result_.failed) return;
    if (buffer_.size() - used_ < bytes.size()) {
        flushBuffer();
        if (result_.failed) return;
        if (bytes.size() >= buffer_.size()) {
            writeFully(fd_, bytes, result_);
            return;
        }
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

WriteResult JsonWriter::finish() {
    raw("]}\n");
    if (!result_.failed) flushBuffer();
    return result_;
}

char* writeJsonString(char* out, std::string_view text) {
    *out++ = '"';
    const char* p = text.data();
    std::size_t left = text.size();
    for (;;) {
        // The reader's scan for the bytes a string may not hold as they are.
        const std::size_t run = scanStringRun(p, left);
        std::memcpy(out, p, run);
        out += run;
        p += run;
        left -= run;
        if (left == 0) break;
        const auto byte = static_cast<unsigned char>(*p++);
        --left;
        std::memcpy(out, ESCAPES.text[byte].data(), 6);  // room for six is always there
        out += ESCAPES.length[byte];
    }
    *out++ = '"';
    return out;
}

void appendCatalogEntry(EntryText& text, std::string_view name, double mtimeMs,
                        const CatalogView& view) {
    EntryOut out =
        startEntry(text, entryBound(name, membersBound(CATALOG_MEMBERS, view) +
                                              membersBound(TITLE_SIDECAR_MEMBERS, view)));
    out.raw("{\"name\":");
    out.string(name);
    out.raw(",\"mtimeMs\":");
    out.number(mtimeMs);
    out.status(view.status);
    if (view.status == EntryStatus::Ok) {
        out.members(CATALOG_MEMBERS, view, false);
        if (hasTitleSidecar(view)) {
            out.key(TITLE_SIDECAR_KEY, false);
            out.raw("{");
            out.members(TITLE_SIDECAR_MEMBERS, view, true);
            out.raw("}");
        }
    }
    out.raw("}");
    text.commitEntry(out.at);
}

void appendProjectIdEntry(EntryText& text, std::string_view name, const ProjectIdView& view) {
    EntryOut out = startEntry(text, entryBound(name, membersBound(PROJECT_ID_MEMBERS, view)));
    out.raw("{\"name\":");
    out.string(name);
    out.status(view.status);
    if (view.status == EntryStatus::Ok) out.members(PROJECT_ID_MEMBERS, view, false);
    out.raw("}");
    text.commitEntry(out.at);
}

WriteResult writeCatalogDocument(JsonWriter& writer, std::span<const EntryText* const> chunks,
                                 bool truncated) {
    writeCatalogHead(writer, truncated);
    return writeChunks(writer, chunks);
}

WriteResult writeProjectIdsDocument(JsonWriter& writer, std::span<const EntryText* const> chunks) {
    writer.raw("{\"version\":1,\"entries\":[");
    return writeChunks(writer, chunks);
}

}  // namespace orva
