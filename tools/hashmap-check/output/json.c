/*
 * Writes JSON straight to a FILE, call by call, holding nothing but a stack of the open containers
 * in struct json. Values and openers alike pass through member(), which reads the flags of the
 * current depth to place the comma, line break, indent and key. json_begin() comes first, and the
 * containers opened after it must be closed with json_close() before json_end() closes the
 * top-level object.
 */
#include "output/json.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "output/utf8.h"

void json_put_string(FILE *out, const char *text) {
    fputc('"', out);
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0';) {
        const size_t length = utf8_sequence(p);
        /* A length of 0 marks a byte that begins no valid sequence; stepping over just that byte
           lets decoding resume at the next one. */
        if (length == 0) {
            fputs("\\ufffd", out);
            ++p;
        } else if (*p == '"' || *p == '\\') {
            fprintf(out, "\\%c", *p++);
        } else if (*p < 0x20) {
            fprintf(out, "\\u%04x", *p++);
        } else {
            fwrite(p, 1, length, out);
            p += length;
        }
    }
    fputc('"', out);
}

/* The separator and the key of the next member. */
static void member(struct json *json, const char *key) {
    if (!json->first[json->depth]) {
        fputc(',', json->out);
        if (json->inline_[json->depth]) {
            fputc(' ', json->out);
        }
    }
    /* Members at depth 1 are indented by two spaces, at depth 2 by four; an inline container gets
       only ", " between members. */
    if (!json->inline_[json->depth]) {
        fprintf(json->out, "\n%*s", 2 * json->depth, "");
    }
    json->first[json->depth] = false;
    if (key != NULL) {
        json_put_string(json->out, key);
        fputs(": ", json->out);
    }
}

static void open_container(struct json *json, const char *key, bool inline_, char bracket) {
    member(json, key);
    fputc(bracket, json->out);
    if (json->depth + 1 < json_max_depth) {
        ++json->depth;
    }
    json->first[json->depth] = true;
    /* A container within an inline one is inline as well, whatever the caller asked, or its line
       breaks would split the parent's line. */
    json->inline_[json->depth] = inline_ || json->inline_[json->depth - 1];
    json->closer[json->depth] = bracket == '{' ? '}' : ']';
}

void json_begin(struct json *json, FILE *out) {
    json->out = out;
    json->depth = 0;
    json->first[0] = true;
    json->inline_[0] = true;
    fputc('{', out);
    json->depth = 1;
    json->first[1] = true;
    json->inline_[1] = false;
    json->closer[1] = '}';
}

void json_end(struct json *json) {
    json_close(json);
    fputc('\n', json->out);
}

void json_object(struct json *json, const char *key, bool inline_) {
    open_container(json, key, inline_, '{');
}

void json_array(struct json *json, const char *key, bool inline_) {
    open_container(json, key, inline_, '[');
}

void json_close(struct json *json) {
    if (json->depth == 0) {
        return;
    }
    /* An empty container closes right after its opening bracket, as [] or {}; otherwise the
       closing bracket lines up with the line that opened it. */
    if (!json->inline_[json->depth] && !json->first[json->depth]) {
        fprintf(json->out, "\n%*s", 2 * (json->depth - 1), "");
    }
    fputc(json->closer[json->depth], json->out);
    --json->depth;
}

void json_string(struct json *json, const char *key, const char *value) {
    member(json, key);
    if (value != NULL) {
        json_put_string(json->out, value);
    } else {
        fputs("null", json->out);
    }
}

void json_number(struct json *json, const char *key, double value) {
    member(json, key);
    if (isfinite(value)) {
        /* Ten significant digits: 12345678901 comes out as 1.23456789e+10, where json_count()
           keeps every digit. */
        fprintf(json->out, "%.10g", value);
    } else {
        fputs("null", json->out);
    }
}

void json_count(struct json *json, const char *key, unsigned long long value) {
    member(json, key);
    fprintf(json->out, "%llu", value);
}

void json_bool(struct json *json, const char *key, bool value) {
    member(json, key);
    fputs(value ? "true" : "false", json->out);
}

void json_null(struct json *json, const char *key) {
    member(json, key);
    fputs("null", json->out);
}
