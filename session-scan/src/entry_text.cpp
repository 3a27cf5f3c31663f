/*
 * Grows the text in blocks. room points at the free bytes at the end of the last block, and starts
 * a new block when too few remain. commitEntry records how far the caller wrote, and pieces views
 * each non-empty block in order.
 */
#include "entry_text.h"

#include <algorithm>

namespace orva {

char* EntryText::room(std::size_t size) {
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < size) {
        // A room of 1 MiB gets a block of exactly 1 MiB.
        const std::size_t capacity = std::max(size, ENTRY_BLOCK_SIZE);
        // Not value-initialised: a page is touched only when text is written to it.
        blocks_.push_back({std::unique_ptr<char[]>(new char[capacity]), 0, capacity});
    }
    Block& last = blocks_.back();
    return last.bytes.get() + last.used;
}

void EntryText::commitEntry(const char* end) {
    Block& last = blocks_.back();
    // end must lie in the last block, at or after the pointer room returned.
    last.used = static_cast<std::size_t>(end - last.bytes.get());
    ++entries_;
}

std::vector<std::string_view> EntryText::pieces() const {
    std::vector<std::string_view> out;
    out.reserve(blocks_.size());
    for (const Block& block : blocks_) {
        if (block.used != 0) out.emplace_back(block.bytes.get(), block.used);
    }
    return out;
}

}  // namespace orva
