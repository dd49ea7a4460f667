/* A test harness of a few lines: CHECK records a failure with its place and goes on; finish()
 * prints the closing count and gives the exit code. */
#ifndef KALVO_C_TESTS_HARNESS_H
#define KALVO_C_TESTS_HARNESS_H

#include <stdio.h>

static int harness_passed = 0;
static int harness_failed = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (condition) {                                                            \
            ++harness_passed;                                                       \
        } else {                                                                    \
            ++harness_failed;                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
        }                                                                           \
    } while (0)

/* A check inside a table: `row` names the case in the message. */
#define CHECK_ROW(condition, row)                                                   \
    do {                                                                            \
        if (condition) {                                                            \
            ++harness_passed;                                                       \
        } else {                                                                    \
            ++harness_failed;                                                       \
            fprintf(stderr, "%s:%d: [%s] check failed: %s\n", __FILE__, __LINE__, (row), \
                    #condition);                                                    \
        }                                                                           \
    } while (0)

static int finish(void) {
    printf("%d passed, %d failed\n", harness_passed, harness_failed);
    return harness_failed == 0 ? 0 : 1;
}

#endif
