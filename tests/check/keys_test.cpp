// How hashmap-check reads keys: every line that holds a NUL is counted,
// a leading NUL included, and only the part before it is kept; a line is
// refused as soon as it outgrows the memory limit, not after it is whole;
// words are taken across the blocks of the read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/hashes.h"
#include "core/keys.h"

using namespace std::string_literals;

namespace {

struct Read {
    key_set_status status;
    std::vector<std::string> keys;
    size_t nul_lines;
    size_t first_nul_line;
    size_t long_line;
};

Read read_text(const std::string &text, key_split split, double limit = 1e9) {
    EXPECT_TRUE(private_hash_init());
    key_set set{};
    EXPECT_TRUE(key_set_init(&set, limit));
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    EXPECT_NE(in, nullptr);
    Read read{key_set_read(&set, in, "text", split), {}, 0, 0, 0};
    fclose(in);
    EXPECT_TRUE(key_set_finish(&set));
    for (size_t i = 0; i < set.count; ++i) {
        read.keys.emplace_back(set.keys[i]);
    }
    read.nul_lines = set.nul_lines;
    read.first_nul_line = set.first_nul_line;
    read.long_line = set.long_line;
    key_set_free(&set);
    return read;
}

TEST(Keys, EveryLineWithANulIsCountedAndCutThere) {
    const std::string text = "abc\0def\nplain\n\0x\nabc\0ghi\r\nlast\r\n"s;
    const Read read = read_text(text, KEYS_BY_LINE);
    EXPECT_EQ(read.status, KEYS_OK);
    EXPECT_EQ(read.keys, (std::vector<std::string>{"abc", "plain", "last"}));
    EXPECT_EQ(read.nul_lines, 3U) << "the leading NUL of line 3 counts too";
    EXPECT_EQ(read.first_nul_line, 1U);
}

TEST(Keys, LinesEndAtNewlinesWithOneCarriageReturnDropped) {
    const Read read = read_text("alpha\r\nbeta\n\nalpha\n\r\ngamma delta", KEYS_BY_LINE);
    EXPECT_EQ(read.keys, (std::vector<std::string>{"alpha", "beta", "gamma delta"}));
    EXPECT_EQ(read.nul_lines, 0U);
}

TEST(Keys, NulEndedKeysKeepTheirNewlinesAndMayBeEmpty) {
    // As sort -z writes them: a key may hold a newline or a carriage
    // return, two NULs in a row give the empty key, and the last key
    // needs no NUL after it. One straddles the reader's 64 KiB blocks.
    std::string straddling(65530, 'y');
    straddling += "\nz";
    const std::string text = "one\ntwo\0three\r\0\0"s + straddling + "\0one\ntwo\0last"s;
    const Read read = read_text(text, KEYS_BY_NUL);
    EXPECT_EQ(read.status, KEYS_OK);
    EXPECT_EQ(read.keys, (std::vector<std::string>{"one\ntwo", "three\r", "", straddling, "last"}));
    EXPECT_EQ(read.nul_lines, 0U);
}

TEST(Keys, WordsAreRunsOfLettersAndDigitsAcrossBlocks) {
    // A word that straddles the reader's 64 KiB blocks stays whole.
    std::string text(65530, ' ');
    text += "straddling-word\0after nul 42"s;
    text.push_back('\n');
    const Read read = read_text(text, KEYS_BY_WORD);
    EXPECT_EQ(read.keys, (std::vector<std::string>{"straddling", "word", "after", "nul", "42"}));
}

TEST(Keys, ALineLongerThanTheLimitIsRefusedBeforeItIsWhole) {
    // 1 MiB allows a line of about half a mebibyte beside its entry; a
    // line of 8 MiB is refused at the limit, whether its bytes are kept or
    // follow a NUL.
    std::string text = "short\n" + std::string(8 << 20, 'x') + "\nafter\n";
    Read read = read_text(text, KEYS_BY_LINE, 1 << 20);
    EXPECT_EQ(read.status, KEYS_LINE_TOO_LONG);
    EXPECT_EQ(read.long_line, 2U);
    EXPECT_EQ(read.keys, (std::vector<std::string>{"short"}));
    text[6] = '\0';
    read = read_text(text, KEYS_BY_LINE, 1 << 20);
    EXPECT_EQ(read.status, KEYS_LINE_TOO_LONG);
    // Within the limit the same line is read.
    read = read_text("short\n" + std::string(100000, 'x') + "\n", KEYS_BY_LINE, 1 << 20);
    EXPECT_EQ(read.status, KEYS_OK);
    EXPECT_EQ(read.keys.size(), 2U);
}

}  // namespace
