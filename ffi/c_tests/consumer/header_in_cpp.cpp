/*
 * Compiles the header as C++ and hands the document table's size back to C.
 */
#include <kalvo/kalvo.h>

extern "C" int header_in_cpp(void) {
    return static_cast<int>(sizeof(kalvo_document_interface));
}
