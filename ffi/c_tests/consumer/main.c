/*
 * Links a C program to the library, checking the format version, one result name and the C++-built
 * table size.
 */
#include <kalvo/kalvo.h>
#include <stdio.h>
#include <string.h>

int header_in_cpp(void);

int main(void) {
    if (kalvo_document_format_version() != 14) return 1;
    if (strcmp(kalvo_result_to_string(KALVO_OK), "KALVO_OK") != 0) return 1;
    if (header_in_cpp() != 96) return 1;
    printf("1 passed, 0 failed\n");
    return 0;
}
