#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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
    // Room for any report the tests print: what reaches the file before
    // the flush below was flushed by `body` itself.
    static char buffer[1 << 20];
    fflush(stdout);
    FILE *file = tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    // glibc keeps a stream that has written before in "putting" mode, and a
    // buffer set in that mode flushes on every write; a seek ends the mode.
    fseek(stdout, 0, SEEK_CUR);
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    body();
    struct stat written {};
    fstat(fileno(file), &written);
    fflush(stdout);
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(written.st_size, 0) << "the call flushed standard output itself";

    std::string text;
    rewind(file);
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    fclose(file);
    EXPECT_LT(text.size(), sizeof buffer) << "the report outgrew the capture buffer";
    return text;
}

}  // namespace hm_test
