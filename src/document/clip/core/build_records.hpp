// The records that the program build and the clip kinds exchange while a clip is built. They are
// declared here, below the build, because the clip kinds read and fill them: the head of a clip
// (`HeadDuration`), what a parent knows of each child instance (`InstanceInfo`), the probe
// descriptors a kind appends, the context a core is compiled in and what it gives back, the
// registry of child call keys, and the interface through which the kinds build head-duration
// functions (`HeadDurationContext`), which the program build implements.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "src/document/asset.hpp"
#include "src/document/data_type.hpp"
#include "src/document/faults.hpp"
#include "src/document/ids.hpp"
#include "src/document/keys.hpp"
#include "tindra/hir/builder.hpp"
#include "tindra/std/contents_request.hpp"

namespace kalvo::document {

// The head of a clip: the time it plays before its body begins.
struct HeadDuration {
    // No head.
    struct Zero {
        bool operator==(const Zero&) const = default;
    };
    // A fixed number of seconds.
    struct Constant {
        double seconds = 0.0;
        bool operator==(const Constant&) const = default;
    };
    // Computed per voice by the clip's head function, which takes "pos", "trigger_key",
    // "instance_key", "tempo" and then the clip inputs at `inputs` (positions in the clip's input
    // order). `bound`, when known, is the largest value the function can return.
    struct Function {
        std::optional<double> bound;
        std::vector<std::uint64_t> inputs;
        tindra::FunctionId function;
        bool operator==(const Function&) const = default;
    };
    std::variant<Zero, Constant, Function> value;
    bool operator==(const HeadDuration&) const = default;
};

// What a parent knows of one instance it places: the placed clip's head and silent flag, where
// the instance's input values stand in the parent's instance-input table, where each of the
// child's outputs goes in the instance-output table (one position per child output, in the
// child's output order), the placed clip's function and the instance's id.
struct InstanceInfo {
    HeadDuration head;
    bool silent = false;
    std::vector<std::uint64_t> input_positions;
    std::vector<std::uint64_t> output_positions;
    tindra::FunctionId function;
    InstanceId instance;
};

// One entry of the build's probe list: what a probe statement of the program reports.
struct ProbeDescriptor {
    std::uint8_t kind = 0;  // 0 audio, 1 notes, 2 timeline, 3 sequence, 4 stack layer, 5 choice,
                            // 6 to 8 loop; the mixer's kinds from 9 on
    ClipId clip{};
    ChannelId channel{};
    StepId step{};
    DeviceParamId meter_key{};
    std::uint64_t index = 0;  // the layer (kind 4) or slot (kind 7)
    bool operator==(const ProbeDescriptor&) const = default;
};

using ProbeList = std::vector<ProbeDescriptor>;

// The id of the probe at position `position` of the list: position + 1024 for kinds up to 15,
// position + 16,777,216 above.
std::int32_t probe_id(std::uint64_t position, std::uint8_t kind);

// Appends `descriptor` and returns its probe id.
std::int32_t append_probe(ProbeList& probes, ProbeDescriptor descriptor);

// The state key of a clip's own stateful operators: the clip id's low 64 bits, or
// `substitute_state_key` when they are zero.
inline constexpr std::uint64_t substitute_state_key = 0x2545F4914F6CDD1DULL;
std::uint64_t clip_state_key(ClipId clip);

// The keys the keyed child calls of one clip function hold. A call asks for its instance id's
// low 64 bits (`substitute_state_key` for zero); a key already held moves on to the next free
// key (plus 1, wrapping, skipping 0). Claims are made in emission order, so the keys of a
// document are the same in every build.
class CallKeyRegistry {
public:
    std::uint64_t claim(InstanceId instance);
    std::uint64_t claim_key(std::uint64_t wanted);

private:
    std::set<std::uint64_t> claimed_;
};

// The context a clip core is compiled in, filled by the clip compiler.
struct CoreBuildContext {
    ClipId clip;
    // The clip function's fixed inputs.
    tindra::ExprId body_dist;
    tindra::ExprId trigger_key;
    tindra::ExprId instance_key;
    tindra::ExprId tempo;
    HeadDuration own_head;
    std::vector<tindra::ExprId> clip_inputs;  // the clip's input variables, in declaration order
    // The values handed to child calls, in table order (the instance-input table).
    std::vector<tindra::ExprId> instance_input_values;
    // The type of each child output that the clip's mixer uses, in table order.
    std::vector<DataType> instance_output_types;
    std::map<InstanceId, InstanceInfo> instances;
    std::map<CoreInputId, tindra::ExprId> core_inputs;  // one per id of `core_input_ids`
    std::map<InstanceId, tindra::ExprId> instance_tempos;
    const AssetRegistry* assets = nullptr;
    CallKeyRegistry call_keys;
};

// What a core compile gives back.
struct CoreBuildResult {
    std::vector<tindra::ContentsRequest> resources;  // left empty by every kind
    std::vector<tindra::ExprId> instance_outputs;    // one per instance-output table entry
    std::map<OutputId, tindra::ExprId> core_outputs;
    tindra::ExprId tail;                        // F32 stream
    tindra::ExprId stage;                       // I32 uniform
    std::optional<std::uint64_t> option_count;  // a choice's
};

// The value range of a core input as the build can bound it.
struct ValueRange {
    double lo = 0.0;
    double hi = 0.0;
    bool operator==(const ValueRange&) const = default;
};

// What an on/off core input is known to be at build time.
enum class HeadInputState : std::uint8_t {
    KnownFalse = 0,
    KnownTrue = 1,
    FollowsInputs = 2,
    Unknown = 255,
};

// One head-duration function under construction, made by `begin_head_function`.
class HeadBuilder {
public:
    virtual ~HeadBuilder() = default;
    virtual tindra::FunctionBuilder& function() = 0;
    // The function's "pos" input.
    virtual tindra::ExprId pos() const = 0;
    // The head, in seconds (F32 stream), of the clip that `instance` places, at `pos`.
    virtual std::expected<tindra::ExprId, ClipFault> build_head_function(InstanceId instance,
                                                                         tindra::ExprId pos) = 0;
    // The bound value of the core input `key` inside the head function.
    virtual std::expected<tindra::ExprId, ClipFault> bind_head_input(const CoreInputId& key) = 0;
};

// How the clip kinds see the build while it times one clip.
class HeadDurationContext {
public:
    virtual ~HeadDurationContext() = default;
    // The head kept for the clip that `instance` places.
    virtual HeadDuration head_instance_timing(InstanceId instance) const = 0;
    // Whether the clip that `instance` places plays nothing.
    virtual bool head_instance_flag(InstanceId instance) const = 0;
    virtual const AssetRegistry& head_context_document() const = 0;
    // The range of the core input `key` of the clip being timed; none when unbounded.
    virtual std::optional<ValueRange> head_core_input_range(const CoreInputId& key) const = 0;
    virtual HeadInputState head_core_input(const CoreInputId& key) const = 0;
    virtual std::unique_ptr<HeadBuilder> begin_head_function() = 0;
    // The head function with `result` as its one output, bounded by `bound`.
    virtual HeadDuration finish_head_function(std::unique_ptr<HeadBuilder> builder,
                                              tindra::ExprId result,
                                              std::optional<double> bound) = 0;
};

}  // namespace kalvo::document
