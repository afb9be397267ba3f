/* UTF-8 as the reports need it: what is a valid sequence. */
#ifndef CHECK_UTF8_H
#define CHECK_UTF8_H

#include <stddef.h>
#include <stdint.h>

/* The length of the valid UTF-8 sequence at `p`, or 0: no overlong forms,
 * no surrogates, nothing above U+10FFFF (RFC 3629). A NUL ends any
 * sequence, so reading stops at the end of a string. */
static inline size_t utf8_sequence(const unsigned char *p) {
    if (p[0] < 0x80) {
        return 1;
    }
    size_t length;
    uint32_t code;
    uint32_t least;
    if ((p[0] & 0xe0) == 0xc0) {
        length = 2, code = p[0] & 0x1fu, least = 0x80;
    } else if ((p[0] & 0xf0) == 0xe0) {
        length = 3, code = p[0] & 0x0fu, least = 0x800;
    } else if ((p[0] & 0xf8) == 0xf0) {
        length = 4, code = p[0] & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (p[i] & 0x3fu);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

#endif /* CHECK_UTF8_H */
