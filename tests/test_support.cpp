/*
 * Turns what hm_visit() reports into a Layout that tests can compare with one computed from the
 * hash alone. record_entry and check_bucket work on the same object through listing, which
 * layout_of sets before the walk and clears after it, so two walks must not overlap.
 * expected_layout touches no map: it appends each key to bucket hash % capacity, in the order
 * given.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <utility>

namespace hm_test {
namespace {

// The visitors take no context, so the listing under construction is
// reached through this pointer; the tests run on one thread.
Layout *listing = nullptr;

bool record_entry(size_t bucket, const char *key, void *value) {
    if (listing->size() <= bucket) {
        listing->resize(bucket + 1);
    }
    (*listing)[bucket].push_back({key, value});
    return true;
}

// Called after the bucket's entries, so their number is complete here. The resize gives an empty
// bucket its empty row; without it, empty buckets at the end would leave the layout shorter than
// the capacity.
bool check_bucket(size_t bucket, size_t count) {
    if (listing->size() <= bucket) {
        listing->resize(bucket + 1);
    }
    EXPECT_EQ((*listing)[bucket].size(), count) << "bucket " << bucket;
    return true;
}

}  // namespace

Layout layout_of(const hm_map *map) {
    Layout layout;
    listing = &layout;
    hm_visit(map, check_bucket, record_entry);
    listing = nullptr;
    EXPECT_EQ(layout.size(), hm_capacity(map));
    return layout;
}

Layout expected_layout(const std::vector<std::string> &keys, hm_hash_fn hash, size_t capacity,
                       const std::function<void *(const std::string &)> &value_of) {
    Layout layout(capacity);
    for (const std::string &key : keys) {
        layout[hash(key.c_str()) % capacity].push_back({key, value_of(key)});
    }
    return layout;
}

MapPtr make_map(size_t buckets, hm_hash_fn hash, float max_load_factor) {
    MapPtr map(hm_create(buckets, hash, max_load_factor));
    EXPECT_NE(map, nullptr);
    return map;
}

int supplier_calls = 0;

void *supply_seven() {
    ++supplier_calls;
    return token(7);
}

void *supply_null() {
    ++supplier_calls;
    return nullptr;
}

std::string capture_stdout(const std::function<void()> &body) {
    Output output = capture_output(body);
    EXPECT_FALSE(output.flushed) << "the call flushed standard output itself";
    EXPECT_EQ(output.err, "") << "the call wrote on standard error";
    return std::move(output.out);
}

}  // namespace hm_test
