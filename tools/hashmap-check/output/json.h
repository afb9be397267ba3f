/*
 * The JSON that hashmap-check writes: a small writer that keeps track of
 * nesting and commas, writes every string as valid UTF-8 (a byte that is
 * not part of a valid UTF-8 sequence becomes U+FFFD, the replacement
 * character), and numbers that JSON cannot hold (NaN, infinities) as null.
 */
#ifndef CHECK_JSON_H
#define CHECK_JSON_H

#include <stdbool.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { json_max_depth = 16 };

struct json {
    FILE *out;
    int depth;
    bool first[json_max_depth];   /* no member written yet at this depth */
    bool inline_[json_max_depth]; /* members on one line */
    char closer[json_max_depth];  /* the bracket that closes this depth */
};

/* Opens the top-level object. */
void json_begin(struct json *json, FILE *out);
/* Closes it, and ends the line. */
void json_end(struct json *json);

/* Opens a member (`key` NULL inside an array) holding an object or an
 * array; `inline_` writes its members on one line. json_close() closes it. */
void json_object(struct json *json, const char *key, bool inline_);
void json_array(struct json *json, const char *key, bool inline_);
void json_close(struct json *json);

/* Members; `key` is NULL inside an array. A NULL string is null. */
void json_string(struct json *json, const char *key, const char *value);
void json_number(struct json *json, const char *key, double value);
void json_count(struct json *json, const char *key, unsigned long long value);
void json_bool(struct json *json, const char *key, bool value);
void json_null(struct json *json, const char *key);

/* Writes `text` as a JSON string, quotes included. */
void json_put_string(FILE *out, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_JSON_H */
