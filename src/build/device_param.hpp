// The values a device step of a clip's mixer is compiled with: one per parameter of its kind, in
// the kind's order. A parameter is its stored engine value (a literal, or a live parameter when
// parameters are not baked) or its base source converted into engine units, plus the clip's
// modulation sources of that parameter, each scaled by its depth, summed ("mod_sum") and clamped
// to the engine image of the declared range ("clamped").
#pragma once

#include <cstddef>
#include <optional>

#include "src/build/clip_compiler.hpp"
#include "src/document/clip/mixer/device/device.hpp"
#include "src/document/faults.hpp"
#include "src/document/paths.hpp"

namespace kalvo::build {

// One parameter of a device step: its key and its value (an F32 stream or an F32 literal).
struct ParamValue {
    document::DeviceParamId key;
    ExprId value;
};

// The walk over the parameters of one device step of the clip `context` compiles. Slots, live
// parameters and depth slots go into the context; a fault stops the walk and stays in `fault`.
struct DeviceParamWalk {
    DeviceParamWalk(ClipCompileContext& context, const document::Device& device,
                    document::ChannelId channel, document::StepId step)
        : context(context), device(device), channel(channel), step(step) {}

    ClipCompileContext& context;
    const document::Device& device;
    document::ChannelId channel;
    document::StepId step;
    std::size_t next = 0;  // the index of the next key in the kind's list
    std::optional<ClipFault> fault;
};

// The next parameter value of the walk's step; none when the kind's keys are exhausted or when a
// source is missing (DanglingSource, stored in the walk's fault).
std::optional<ParamValue> next_device_param_value(DeviceParamWalk& walk);

// The depth factor of `source` on the parameter `key` (its `DeviceParam` target `target`): baked,
// the depth scaled into engine units as a literal, or none when that is exactly 1.0; live, the
// depth's slot read as "slot_{n}", whatever its value.
std::optional<ExprId> device_depth(DeviceParamWalk& walk, const document::InputPath& target,
                                   const document::ModulationSource& source,
                                   const document::DeviceParamId& key);

}  // namespace kalvo::build
