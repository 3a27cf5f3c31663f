// The two output documents and JsonWriter, the buffered writer that produces them
// byte for byte on a descriptor (standard output in the program).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entry_text.h"
#include "scan_entries.h"

namespace orva {

inline constexpr std::size_t CATALOG_OUTPUT_BUFFER = 262144;
inline constexpr std::size_t PROJECT_IDS_OUTPUT_BUFFER = 131072;

inline constexpr std::string_view EMPTY_CATALOG_DOCUMENT =
    "{\"version\":1,\"truncated\":false,\"entries\":[]}\n";
inline constexpr std::string_view EMPTY_PROJECT_IDS_DOCUMENT = "{\"version\":1,\"entries\":[]}\n";

// The first failure of a document write. osError is the errno; 0 with failed set
// means the descriptor accepted zero bytes.
struct WriteResult {
    bool failed = false;
    int osError = 0;
};

// Writes bytes on fd until all are out or a write fails (the failure goes into
// result); returns how many went out. Interrupted writes are retried.
std::size_t writeFully(int fd, std::string_view bytes, WriteResult& result);

// The most bytes writeJsonString makes of a text of size bytes: the quotes, and six
// for every byte written as a \u escape.
constexpr std::size_t jsonStringBound(std::size_t size) {
    return 6 * size + 2;
}

// The JSON string of text at out, which has room for jsonStringBound(text.size())
// bytes; returns the end of what it wrote. Only the quote, the backslash and the
// bytes below 0x20 are escaped (\b \t \n \f \r by letter, the others as \u00XX);
// every other byte, 0x7F and invalid UTF-8 included, is copied as it is.
char* writeJsonString(char* out, std::string_view text);

// The buffered writer of a document's bytes on a descriptor: pieces are gathered in
// a buffer of fixed size, and a piece at least that large goes out directly.
class JsonWriter {
  public:
    JsonWriter(int fd, std::size_t capacity);
    ~JsonWriter();  // one last attempt to write what is buffered; its outcome is ignored
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void raw(std::string_view bytes);  // nothing more is taken after the first failure
    WriteResult finish();              // "]}\n", then everything buffered goes out
    const WriteResult& result() const { return result_; }

  private:
    void flushBuffer();

    int fd_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    WriteResult result_;
};

// One entry appended to a chunk's text, preceded by a comma unless it is the text's
// first: the entry's JSON object exactly as the document holds it, its strings
// escaped by writeJsonString's rules, and mtimeMs in the shortest round-trip digits
// in plain positional notation, never with an exponent (1180591620717411303424.0 is
// written 1180591620717411300000).
void appendCatalogEntry(EntryText& text, std::string_view name, double mtimeMs,
                        const CatalogView& view);
void appendProjectIdEntry(EntryText& text, std::string_view name, const ProjectIdView& view);

// The documents of the chunks' texts, in listing order, through a writer made for
// them (CATALOG_OUTPUT_BUFFER or PROJECT_IDS_OUTPUT_BUFFER), which the driver makes
// before the work so that a document can be written whatever memory the workers left.
WriteResult writeCatalogDocument(JsonWriter& writer, std::span<const EntryText* const> chunks,
                                 bool truncated);
WriteResult writeProjectIdsDocument(JsonWriter& writer, std::span<const EntryText* const> chunks);

}  // namespace orva
