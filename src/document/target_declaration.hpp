// Whether a target inside a clip is declared: the question the assembly asks of every wired
// target before it drops the ones that are gone.
#pragma once

#include "src/document/document.hpp"
#include "src/document/paths.hpp"

namespace kalvo::document {

// True when the target has a declaration in `clip` (a clip of `document`): a core input its
// core declares; an input that the clip of one of its instances declares; the tempo of one of
// its instances; a parameter that the device of a step of one of its mixer channels declares
// (a send step declares none); "bipolar" of one of its modulators, or "frequency" of one of its
// LFOs.
bool input_path_declaration(const Document& document, const Clip& clip, const InputPath& target);

}  // namespace kalvo::document
