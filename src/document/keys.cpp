/*
 * Prints a context key in debug texts as the bare word Tempo.
 */
#include "src/document/keys.hpp"

namespace kalvo::document {

void debug_fmt(support::DebugFormatter& f, ContextKey) { f.write("Tempo"); }

}  // namespace kalvo::document
