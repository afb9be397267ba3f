// The table of built-in hashes: every row gives its known answers, every
// name is one row, and the default set is the strong hashes in the
// table's order.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/hashes.h"
#include "core/pasted.h"

namespace {

// The code that the report prints for the user to paste, compiled here.
namespace pasted {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wunused-function"
PASTED_FNV1A
PASTED_DJB2
PASTED_SDBM
#pragma GCC diagnostic pop
}  // namespace pasted

// Each hash whose code the report prints computes what the built-in does,
// on keys of every length and every byte.
TEST(Hashes, PastedCodeIsTheBuiltInHash) {
    const struct {
        const char *name;
        uint64_t (*function)(const char *);
    } cases[] = {{"fnv1a", pasted::fnv1a}, {"djb2", pasted::djb2}, {"sdbm", pasted::sdbm}};
    for (const auto &c : cases) {
        ASSERT_NE(pasted_code(c.name), nullptr) << c.name;
        EXPECT_NE(std::string(pasted_code(c.name)).find(c.name), std::string::npos);
        const hash_row *row = hash_find(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        std::string key;
        for (int byte = 1; byte < 256; ++byte) {
            key += static_cast<char>(byte);
            EXPECT_EQ(c.function(key.c_str()), row->function(key.c_str())) << c.name << " " << byte;
        }
    }
    EXPECT_EQ(pasted_code("xxh3"), nullptr);
}

TEST(Hashes, EveryRowGivesItsKnownAnswers) {
    std::set<std::string> names;
    for (size_t i = 0; i < hash_row_count; ++i) {
        const hash_row &row = hash_rows[i];
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " has two rows";
        EXPECT_EQ(hash_find(row.name), &row);
        EXPECT_NE(row.answers[0].key, nullptr) << row.name << " has no known answer";
        for (const known_answer &answer : row.answers) {
            if (answer.key != nullptr) {
                EXPECT_EQ(row.function(answer.key), answer.hash)
                    << row.name << "(\"" << answer.key << "\")";
            }
        }
        EXPECT_NE(row.summary, nullptr) << row.name;
        EXPECT_EQ(row.object, nullptr) << row.name;
    }
    EXPECT_EQ(hash_find("md5"), nullptr);
}

TEST(Hashes, WeakRowsComeLast) {
    bool weak_seen = false;
    for (size_t i = 0; i < hash_row_count; ++i) {
        const bool weak = hash_rows[i].kind == HASH_WEAK;
        EXPECT_TRUE(weak || !weak_seen) << hash_rows[i].name << " follows a weak hash";
        weak_seen |= weak;
    }
}

TEST(Hashes, CraftedKeysAreAsLongAsTheirRowSays) {
    // Stages double the keys: 1000 keys take 10 stages of the block.
    EXPECT_EQ(stages_for(1000), 10U);
    EXPECT_EQ(stages_for(1024), 10U);
    EXPECT_EQ(stages_for(1025), 11U);
    EXPECT_EQ(crafted_key_length(hash_find("fnv1a"), 1000), 50U);
    EXPECT_EQ(crafted_key_length(hash_find("murmur3"), 1000), 320U);
    EXPECT_EQ(crafted_key_length(hash_find("xxh3"), 1000), 8U);
}

}  // namespace
