#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

std::string capture_stdout(const std::function<void()> &body) {
    fflush(stdout);
    FILE *file = tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    body();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string text;
    rewind(file);
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    fclose(file);
    return text;
}

}  // namespace hm_test
