/* The library loaded at run time, as a host that does not link it would: the five names are
 * there and the format version is 14. */
#include <dlfcn.h>
#include <stdint.h>

#include "harness.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dlopen_test LIBRARY\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    CHECK(library != NULL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return finish();
    }
    const char* const names[] = {"kalvo_create_api", "kalvo_destroy_api",
                                 "kalvo_document_format_version", "kalvo_query_interface",
                                 "kalvo_result_to_string"};
    for (int i = 0; i < 5; ++i) CHECK_ROW(dlsym(library, names[i]) != NULL, names[i]);
    uint32_t (*format_version)(void) = NULL;
    *(void**)&format_version = dlsym(library, "kalvo_document_format_version");
    if (format_version != NULL) CHECK(format_version() == 14);
    CHECK(dlsym(library, "_ZN5kalvo3ffi13open_documentE") == NULL);
    /* Not closed: what the libraries it loads keep in their globals would look like leaks to
     * LeakSanitizer once they are unmapped. */
    return finish();
}
