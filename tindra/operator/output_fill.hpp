// What an operator stage must put in its outputs before the processor runs.
#pragma once

namespace tindra {

class Processor;

// Whether a successful run of the processor writes every element of each of its Uniform and
// Stream outputs without reading one first; its stage then hands it outputs that hold whatever
// the arena held instead of zeros. Decided in tindra/std/dispatch.cpp, beside the processors.
bool operator_writes_every_output(const Processor& processor);

}  // namespace tindra
