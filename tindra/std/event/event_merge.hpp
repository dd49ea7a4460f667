// `EventMerge`: the events of every input appended, in input order, to one event output of the
// same stored event type (atom or structured). The output is left unsealed: sealing orders it
// by frame offset and keeps the append order at equal offsets, so input 0's events come first.
// Events past the output's window are skipped; beyond its capacity they are counted as dropped.
// It never folds.
#pragma once

#include <cstdint>
#include <expected>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Every input and output 0 are the stored event type; past them "EventMerge has no input at
// index {}" / "EventMerge has no output at index {}".
InputPortType event_merge_input_type(const EventMergeFields& fields, std::uint64_t index);
PortType event_merge_output_type(const EventMergeFields& fields, std::uint64_t index);

// Output 0 over the output frame range, then each input over the input frame range, appended
// with `extend_from`. A dense port stops with "EventMerge takes event ports only, but output 0
// is not one" (or "input {}").
std::expected<void, RunError> event_merge_process(const IoView& io);

}  // namespace tindra
