// EntryText: the text comes back in order and whole, whatever the sizes of the rooms
// asked for; a room larger than a block gets a block of its own; earlier pieces stay
// where they are while text is added; a moved text keeps its pieces.
#include "entry_text.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orva {
namespace {

// Appends entry as one entry, asking for room rounded up as a formatter asks for
// its worst case.
void append(EntryText& text, const std::string& entry, std::size_t slack) {
    char* at = text.room(entry.size() + slack);
    std::memcpy(at, entry.data(), entry.size());
    text.commitEntry(at + entry.size());
}

std::string joined(const EntryText& text) {
    std::string all;
    for (const std::string_view piece : text.pieces()) all += piece;
    return all;
}

TEST(EntryText, TextComesBackInOrderAcrossBlocks) {
    const std::vector<std::pair<std::string, std::size_t>> entries = {
        {"{\"a\":1}", 0},
        {std::string(1000, 'b'), 6000},                // a room far larger than its text
        {std::string(ENTRY_BLOCK_SIZE - 3, 'c'), 0},   // does not fit the rest of a block
        {"", 0},                                       // an entry of nothing
        {std::string(ENTRY_BLOCK_SIZE + 5, 'd'), 10},  // a block of its own
        {"e", ENTRY_BLOCK_SIZE},
    };
    EntryText text;
    std::string expected;
    std::string_view firstPiece;
    for (int round = 0; round < 3; ++round) {
        for (const auto& [entry, slack] : entries) {
            append(text, entry, slack);
            expected += entry;
        }
        if (round == 0) firstPiece = text.pieces().front();
    }
    EXPECT_EQ(text.entries(), 3 * entries.size());
    EXPECT_EQ(joined(text), expected);
    for (const std::string_view piece : text.pieces()) EXPECT_FALSE(piece.empty());
    // The first block was neither moved nor overwritten by what came after.
    EXPECT_EQ(text.pieces().front().data(), firstPiece.data());
    EXPECT_EQ(firstPiece.substr(0, 7), "{\"a\":1}");
}

TEST(EntryText, EmptyAndMovedTexts) {
    EntryText empty;
    EXPECT_EQ(empty.entries(), 0U);
    EXPECT_TRUE(empty.pieces().empty());

    EntryText text;
    append(text, "one", 0);
    append(text, "two", 0);
    const EntryText moved = std::move(text);
    EXPECT_EQ(moved.entries(), 2U);
    EXPECT_EQ(joined(moved), "onetwo");
}

}  // namespace
}  // namespace orva
