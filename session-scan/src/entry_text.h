// The entries of one chunk of the listing as the very text the document will hold:
// each entry is formatted by the thread that scanned its file, into blocks that are
// never zeroed, so that writing the document is writing these bytes, and memory
// follows the document rather than the entry types.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace orva {

// Blocks of this size hold the text; a room larger than that gets a block of its own.
inline constexpr std::size_t ENTRY_BLOCK_SIZE = 256 * 1024;

class EntryText {
  public:
    // Room for at most size more bytes at the end of the text, valid until commit.
    // Allocated without being zeroed: a page is touched only when text is put in it.
    char* room(std::size_t size);
    // The bytes of the last room up to end belong to the text; one more entry ends there.
    void commitEntry(const char* end);

    std::size_t entries() const { return entries_; }
    // The text in order, a piece per block; views valid as long as the text.
    std::vector<std::string_view> pieces() const;

  private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0;
        std::size_t capacity = 0;
    };

    std::vector<Block> blocks_;
    std::size_t entries_ = 0;
};

}  // namespace orva
