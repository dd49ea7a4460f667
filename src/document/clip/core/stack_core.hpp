// The stack clip core: layers that start together with the voice and play side by side, each
// behind its own "enabled:" input; the stack lasts as long as its longest layer.
#pragma once

#include <optional>

#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "src/document/clip/io.hpp"

namespace kalvo::document {

// "enabled:{layer id}": on/off, "Layer {n} Enabled" (n the position + 1 of the first layer of
// that id), on by default. None for any other id.
std::optional<InputDecl> stack_core_inputs(const StackCore& core, const CoreInputId& id);

// The "enabled:" input of the layer at `position`: "Layer {position + 1} Enabled".
InputDecl stack_layer_enabled_input(std::size_t position);

// Per layer i ("l{i}"): "l{i}_enabled", the enabled input latched once for the voice (every
// layer's latch under the clip's state key), and the layer's child gated by "l{i}_live" (enabled
// and its call state not 2), resting at tail 0.0, stage 0 and silence otherwise. With a probe list
// each layer emits a probe of kind 4 whose payload is whether its stage is 2. Each instance output
// takes the last layer that feeds it ("All instance outputs should be filled"). The tail and the
// stage are the layers' maxima ("agg_tail", "agg_stage"): one layer's own, 0.0 and 0 without any.
CoreBuildResult compile_stack_core(const StackCore& core, tindra::FunctionBuilder& builder,
                                   CoreBuildContext context, ProbeList* probes);

}  // namespace kalvo::document
