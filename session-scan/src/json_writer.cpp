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
    void stringOrNull(std::string_view keyText, const OptionalView& value) {
        raw(keyText);
        if (value) {
            string(*value);
        } else {
            raw("null");
        }
    }
    void ifPresent(std::string_view keyText, const OptionalView& value) {
        if (!value) return;
        raw(keyText);
        string(*value);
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

template <std::size_t N>
std::size_t entryBound(std::string_view name, const std::array<OptionalView, N>& fields) {
    std::size_t bound = ENTRY_FRAME_BOUND + jsonStringBound(name.size());
    for (const OptionalView& field : fields) bound += field ? jsonStringBound(field->size()) : 0;
    return bound;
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

void appendCatalogEntry(EntryText& text, std::string_view name, double mtimeMs, EntryStatus status,
                        const CatalogFields& fields) {
    EntryOut out = startEntry(text, entryBound(name, fields));
    out.raw("{\"name\":");
    out.string(name);
    out.raw(",\"mtimeMs\":");
    out.number(mtimeMs);
    out.status(status);
    if (status == EntryStatus::Ok) {
        out.stringOrNull(",\"sessionId\":", fields[SESSION_ID]);
        out.stringOrNull(",\"cwd\":", fields[CWD]);
        out.stringOrNull(",\"startTime\":", fields[START_TIME]);
        out.ifPresent(",\"gitBranch\":", fields[GIT_BRANCH]);
        out.ifPresent(",\"promptText\":", fields[PROMPT_TEXT]);
        out.ifPresent(",\"parentSessionId\":", fields[PARENT_SESSION_ID]);
        out.ifPresent(",\"sourceType\":", fields[SOURCE_TYPE]);
        out.ifPresent(",\"sourceId\":", fields[SOURCE_ID]);
        out.ifPresent(",\"customTitle\":", fields[CUSTOM_TITLE]);
        out.ifPresent(",\"titleSource\":", fields[TITLE_SOURCE]);
        if (fields[SIDECAR_DISPLAY_NAME] && fields[SIDECAR_SOURCE]) {
            out.raw(",\"titleSidecar\":{\"displayName\":");
            out.string(*fields[SIDECAR_DISPLAY_NAME]);
            out.raw(",\"source\":");
            out.string(*fields[SIDECAR_SOURCE]);
            out.raw("}");
        }
    }
    out.raw("}");
    text.commitEntry(out.at);
}

void appendProjectIdEntry(EntryText& text, std::string_view name, EntryStatus status,
                          const ProjectIdFields& fields) {
    EntryOut out = startEntry(text, entryBound(name, fields));
    out.raw("{\"name\":");
    out.string(name);
    out.status(status);
    if (status == EntryStatus::Ok) {
        out.stringOrNull(",\"sessionId\":", fields[0]);
        out.stringOrNull(",\"cwd\":", fields[1]);
    }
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

WriteResult writeCatalogDocument(int fd, std::span<const CatalogEntry> entries, bool truncated) {
    EntryText text;
    for (const CatalogEntry& entry : entries)
        appendCatalogEntry(text, entry.name, entry.mtimeMs, entry.status, catalogFieldsOf(entry));
    JsonWriter writer(fd, CATALOG_OUTPUT_BUFFER);
    const EntryText* const chunk = &text;
    return writeCatalogDocument(writer, std::span(&chunk, 1), truncated);
}

WriteResult writeProjectIdsDocument(int fd, std::span<const ProjectIdEntry> entries) {
    EntryText text;
    for (const ProjectIdEntry& entry : entries)
        appendProjectIdEntry(text, entry.name, entry.status, projectIdFieldsOf(entry));
    JsonWriter writer(fd, PROJECT_IDS_OUTPUT_BUFFER);
    const EntryText* const chunk = &text;
    return writeProjectIdsDocument(writer, std::span(&chunk, 1));
}

}  // namespace orva
