// The title sidecar's shape rules, its White_Space trimming, and reading it from real
// files: every kind of entry, and the size cap against a hostile file.
#include "title_sidecar.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "text.h"

namespace orva {
namespace {

using testing::repeat;
using testing::TempDir;

// One parse case: a label for failure messages, the file content, and the name and source it must
// yield.
struct ShapeCase {
    const char* what;
    std::string content;
    std::optional<std::string> name;  // absent: the sidecar gives nothing
    // Compared only when name has a value; rejected cases leave it empty.
    std::string source;
};

TEST(ParseTitleSidecar, Shapes) {
    const std::string nbsp = "\xC2\xA0";
    // The cases pin down these rules. version must be the number 1, not 1.0 or a string. For
    // duplicate members the last one decides, for version and displayName alike. displayName is
    // trimmed of White_Space and must keep 1 to 256 characters. source is matched exactly, so case
    // or a leading space fails. The whole file must be UTF-8, with no byte-order mark, and hold
    // one object followed only by JSON whitespace. Unknown members, even nested ones, are skipped
    // but must still be valid JSON.
    const std::vector<ShapeCase> cases = {
        {"trimmed name, members in any order",
         R"({"source":"manual","displayName":"  Login fix  ","version":1})", "Login fix", "manual"},
        {"whitespace around everything",
         " \n{ \"version\" : 1 ,\t\"displayName\":\"A\" , \"source\":\"auto\" }\r\n", "A", "auto"},
        {"source prompt", R"({"version":1,"displayName":"A","source":"prompt"})", "A", "prompt"},
        {"version 1.0", R"({"version":1.0,"displayName":"A","source":"auto"})", {}, ""},
        {"version \"1\"", R"({"version":"1","displayName":"A","source":"auto"})", {}, ""},
        {"version 2", R"({"version":2,"displayName":"A","source":"auto"})", {}, ""},
        {"version missing", R"({"displayName":"A","source":"auto"})", {}, ""},
        {"last version decides: valid",
         R"({"version":2,"displayName":"A","source":"auto","version":1})", "A", "auto"},
        {"last version decides: invalid",
         R"({"version":1,"displayName":"A","source":"auto","version":2})",
         {},
         ""},
        {"256 characters after trimming",
         R"({"version":1,"source":"auto","displayName":"  )" + repeat("\xC3\xA9", 256) + R"( "})",
         repeat("\xC3\xA9", 256), "auto"},
        {"257 characters",
         R"({"version":1,"source":"auto","displayName":")" + repeat("x", 257) + R"("})",
         {},
         ""},
        {"only spaces and no-break spaces",
         R"({"version":1,"source":"auto","displayName":"  )" + nbsp + " " + nbsp + R"("})",
         {},
         ""},
        {"empty name", R"({"version":1,"source":"auto","displayName":""})", {}, ""},
        {"escaped White_Space trimmed, inner kept",
         R"({"version":1,"source":"auto","displayName":"\u3000\u2028a  b\u0085\t\u00a0"})", "a  b",
         "auto"},
        {"zero-width space and BOM are not White_Space",
         R"({"version":1,"source":"auto","displayName":"\u200bA\ufeff"})",
         "\xE2\x80\x8B"
         "A\xEF\xBB\xBF",
         "auto"},
        {"source Manual", R"({"version":1,"displayName":"A","source":"Manual"})", {}, ""},
        {"source with a leading space",
         R"({"version":1,"displayName":"A","source":" manual"})",
         {},
         ""},
        {"source not a string", R"({"version":1,"displayName":"A","source":1})", {}, ""},
        {"source missing", R"({"version":1,"displayName":"A"})", {}, ""},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         R"({"version":1,"displayName":"A","source":"auto"})",
         {},
         ""},
        {"trailing line feed",
         R"({"version":1,"displayName":"A","source":"auto"})"
         "\n",
         "A", "auto"},
        {"a second object",
         R"({"version":1,"displayName":"A","source":"auto"})"
         "\n{}",
         {},
         ""},
        {"trailing form feed is not JSON whitespace",
         R"({"version":1,"displayName":"A","source":"auto"})"
         "\f",
         {},
         ""},
        {"name string then number",
         R"({"version":1,"displayName":"A","source":"auto","displayName":5})",
         {},
         ""},
        {"name number then string",
         R"({"version":1,"displayName":5,"source":"auto","displayName":"B"})", "B", "auto"},
        {"unknown nested members",
         R"({"meta":{"a":[1,{"b":null}],"c":"d"},"version":1,"displayName":"A","source":"auto","t":[true,false]})",
         "A", "auto"},
        {"empty object", "{}", {}, ""},
        {"array", R"([{"version":1,"displayName":"A","source":"auto"}])", {}, ""},
        {"not UTF-8, even in an ignored member",
         "{\"x\":\"\xFF\",\"version\":1,\"displayName\":\"A\",\"source\":\"auto\"}",
         {},
         ""},
        {"trailing comma", R"({"version":1,"displayName":"A","source":"auto",})", {}, ""},
        {"missing comma", R"({"version":1 "displayName":"A","source":"auto"})", {}, ""},
        {"unterminated", R"({"version":1,"displayName":"A","source":"auto")", {}, ""},
        {"bad value of an ignored member",
         R"({"x":tru,"version":1,"displayName":"A","source":"auto"})",
         {},
         ""},
        {"empty file", "", {}, ""},
    };
    for (const ShapeCase& c : cases) {
        const std::optional<TitleSidecar> sidecar = parseTitleSidecar(c.content);
        // ASSERT ends the test at the first mismatch in presence, so *c.name below is only reached
        // when a name is expected.
        ASSERT_EQ(sidecar.has_value(), c.name.has_value()) << c.what;
        if (sidecar) {
            // Names compare as bytes, so escaped characters appear in the expected strings as
            // their UTF-8 bytes.
            EXPECT_EQ(sidecar->displayName, *c.name) << c.what;
            EXPECT_EQ(sidecar->source, c.source) << c.what;
        }
    }
}

TEST(TrimUnicodeWhiteSpace, EveryListedCharacterBothEnds) {
    // Each listed sequence must be stripped at either end, the ASCII controls as well as the
    // multibyte ones.
    const std::vector<std::string> spaces = {"\t",           "\n",           "\v",
                                             "\f",           "\r",           " ",
                                             "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                             "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                             "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                             "\xE3\x80\x80"};
    for (const std::string& space : spaces) {
        // One copy in front and two behind check that trimming removes a whole run at each end,
        // not just one character, and keeps what lies between.
        EXPECT_EQ(trimUnicodeWhiteSpace(space + "x" + space + space), "x") << space;
        // Text made only of one such character trims to empty.
        EXPECT_EQ(trimUnicodeWhiteSpace(space), "") << space;
    }
    // Sequences outside the set must survive untouched at the front.
    for (const char* kept : {"\xE2\x80\x8B", "\xE1\xA0\x8E", "\x1C", "\xEF\xBB\xBF"}) {
        EXPECT_EQ(trimUnicodeWhiteSpace(std::string(kept) + "x"), std::string(kept) + "x") << kept;
    }
}

// A well-formed sidecar shared by the file tests below.
const std::string VALID = R"({"version":1,"displayName":"Release notes","source":"manual"})";

TEST(ReadTitleSidecar, OnlyRegularFilesReachedWithoutALink) {
    TempDir dir;
    const std::string file = dir.write("a.title.json", VALID);
    // AT_FDCWD resolves the path from the working directory.
    const std::optional<TitleSidecar> read = readTitleSidecar(AT_FDCWD, file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->displayName, "Release notes");
    EXPECT_EQ(read->source, "manual");

    // A symbolic link to the valid file, a directory, a FIFO and a missing name must each give
    // nothing; only the plain file is read.
    ASSERT_EQ(::symlink(file.c_str(), (dir / "link.title.json").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "dir.title.json").c_str(), 0755), 0);
    // Had the reader opened the FIFO for blocking reads, with no writer, this loop would hang
    // instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo.title.json").c_str(), 0644), 0);
    for (const char* name :
         {"link.title.json", "dir.title.json", "fifo.title.json", "missing.title.json"}) {
        EXPECT_FALSE(readTitleSidecar(AT_FDCWD, dir / name)) << name;
    }
    // Three further reads must leave the count of open descriptors unchanged, so each read closes
    // whatever it opened.
    const auto before = testing::openDescriptors();
    for (int i = 0; i < 3; ++i) readTitleSidecar(AT_FDCWD, file);
    EXPECT_EQ(testing::openDescriptors(), before);
}

TEST(ReadTitleSidecar, SizeCapIsExact) {
    TempDir dir;
    // VALID padded with spaces and a final line feed to exactly SIDECAR_SIZE_LIMIT bytes: n +
    // (limit − n − 1) + 1 = limit. Trailing JSON whitespace keeps it valid, so only its size is
    // under test.
    std::string atLimit = VALID + std::string(SIDECAR_SIZE_LIMIT - VALID.size() - 1, ' ') + "\n";
    ASSERT_EQ(atLimit.size(), SIDECAR_SIZE_LIMIT);
    EXPECT_TRUE(readTitleSidecar(AT_FDCWD, dir.write("limit.title.json", atLimit)));
    // One more space makes limit + 1 bytes of still valid JSON, which must be refused: the limit
    // itself is allowed.
    EXPECT_FALSE(readTitleSidecar(AT_FDCWD, dir.write("over.title.json", atLimit + " ")));
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. It never falls, so a
// difference between two readings measures growth of the peak.
long peakResidentKiB() {
    // Zeroed, so a failed getrusage reads as 0.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ReadTitleSidecar, HostileHugeFileIsNotReadWhole) {
    // A sparse file of 4 GiB that begins like a valid sidecar: reading it whole would
    // take the memory with it; the cap reads a little over 1 MiB and gives nothing.
    TempDir dir;
    const std::string path = dir.write("huge.title.json", VALID);
    // truncate extends the file to 4 GiB (4 << 30 bytes) without writing, so it is sparse and its
    // bytes after VALID read as zeros.
    ASSERT_EQ(::truncate(path.c_str(), 4LL << 30), 0);
    const long before = peakResidentKiB();
    // Zeros after the object are not JSON whitespace, so a whole read would give nothing too; the
    // result alone cannot tell the two reads apart.
    EXPECT_FALSE(readTitleSidecar(AT_FDCWD, path));
    // The memory check is what proves the cap: the peak may grow by less than 16 MiB (16 × 1024
    // KiB), far below the file's size.
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024);
}

}  // namespace
}  // namespace orva
