/*
 * What the reports say of a judged hash beyond its figures: the reason for
 * a poor verdict, and the notes that do not decide it. One function makes
 * each, and the table, the JSON and the chart all print what it made: the
 * table a sentence, the JSON a short phrase.
 */
#ifndef CHECK_NOTES_H
#define CHECK_NOTES_H

#include <stddef.h>

#include "judge.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "poor" or "good". */
const char *verdict_word(const struct hash_result *result);

/* Why a hash is poor, in the user's terms; empty when it is good. */
void poor_reason(const struct hash_result *result, char *text, size_t size);

struct note {
    const char *phrase; /* for the JSON */
    char sentence[512]; /* for the table, every figure it cites within it */
};

enum { max_notes = 4 };

/* The notes on one hash judged on `keys` distinct keys; returns how many. */
size_t hash_notes(const struct hash_result *result, size_t keys, double tolerance,
                  struct note notes[max_notes]);

/* A p-value as the reports print it: "0.764", "2.1e-09", "<1e-300" or "n/a". */
void format_p(char *text, size_t size, double p);

/* A ratio: "1.00", "2.11", "429", or "n/a". */
void format_ratio(char *text, size_t size, double ratio);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_NOTES_H */
