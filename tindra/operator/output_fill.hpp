// What an operator stage must put in its outputs before the processor runs, and what it may
// leave out of the run.
#pragma once

namespace tindra {

class Processor;

// Whether a successful run of the processor writes every element of each of its Uniform and
// Stream outputs without reading one first; its stage then hands it outputs that hold whatever
// the arena held instead of zeros. Decided in tindra/std/dispatch.cpp, beside the processors.
bool operator_writes_every_output(const Processor& processor);

// Whether the processor maps elements: it has no state and no failure of its own, and each
// output element is a function of the input elements at the same position alone, the one
// element of a one-element input standing for every position. Inputs that each hold one value
// over the frame then give one value at every frame: its stage computes it over a single frame
// and repeats it. Decided in tindra/std/dispatch.cpp, beside the processors.
bool operator_maps_elements(const Processor& processor);

}  // namespace tindra
