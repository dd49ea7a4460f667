/*
 * Turns what a compiler defines into a finished `Program`: parameters by key, pipelines at fixed
 * indices that may stay unset, and derivations that compute further parameters. `build` numbers
 * the declared parameters in the iteration order of `params_`, appends one slot per derivation and
 * runs the derivations, then checks every parameter operand and stream constant against the
 * totals, and records per pipeline its call nesting depth and the count and bytes of its states.
 * Any broken rule stops the process through `support::fatal`; no error is returned. `build` is
 * called on an rvalue and moves the collected parts into the program.
 */
#include "tindra/program/builder.hpp"

#include <algorithm>
#include <utility>

#include "support/debug.hpp"
#include "support/fatal.hpp"
#include "support/saturating.hpp"
#include "tindra/program/derivation.hpp"
#include "tindra/program/stage_operands.hpp"

namespace tindra {
namespace {

// Every `Parameter` operand, and every `StreamRepeatOf` of a parameter, must name a parameter
// of the program.
void check_parameter_operands(const std::vector<std::optional<Pipeline>>& pipelines,
                              std::uint64_t param_count) {
    // Unset pipeline entries are skipped here and in each pipeline walk below.
    for (std::uint64_t p = 0; p < pipelines.size(); ++p) {
        if (!pipelines[p]) continue;
        const std::vector<Stage>& stages = pipelines[p]->stages;
        for (std::uint64_t s = 0; s < stages.size(); ++s) {
            // Counts operands in the order `for_each_stage_operand` visits them, to name the bad
            // one in the stop message.
            std::uint64_t position = 0;
            for_each_stage_operand(stages[s], [&](const Operand& operand) {
                std::optional<std::uint32_t> index;
                if (const auto* param = operand.get_if<operand::Parameter>()) {
                    index = param->index;
                } else if (const auto* repeat = operand.get_if<operand::StreamRepeatOf>()) {
                    // A repeat names a parameter only when its source is one; other sources carry
                    // no index.
                    if (const auto* source = std::get_if<operand::Parameter>(&repeat->source)) {
                        index = source->index;
                    }
                }
                // `build` passes declared plus derived parameters as `param_count`, so an operand
                // may read a derived one.
                if (index && *index >= param_count) {
                    support::fatal(
                        "pipeline operand references parameter index {} out of range (program "
                        "has {} parameters) at pipeline {}, stage {}, operand {}",
                        *index, param_count, p, s, position);
                }
                ++position;
            });
        }
    }
}

// Every stream constant must cover a whole block: at least `max_block_size` frames, and exactly
// frames × channels materialised elements.
void check_stream_constants(const std::vector<std::optional<Pipeline>>& pipelines,
                            std::uint64_t max_block_size) {
    for (std::uint64_t p = 0; p < pipelines.size(); ++p) {
        if (!pipelines[p]) continue;
        const std::vector<ConstantEntry>& constants = pipelines[p]->constants;
        for (std::uint64_t c = 0; c < constants.size(); ++c) {
            const ConstantEntry& entry = constants[c];
            std::uint64_t elements = 0;
            // `__builtin_mul_overflow` returns true when frames × channels does not fit in 64
            // bits, and such a constant is refused.
            const bool overflow =
                __builtin_mul_overflow(entry.frame_count, std::uint64_t{entry.channels}, &elements);
            // Example: with blocks of up to 64 frames, 128 frames of 2 channels must hold exactly
            // 256 elements, while 32 frames fails however many elements it holds.
            if (overflow || entry.frame_count < max_block_size ||
                entry.frames.length() != elements) {
                support::fatal(
                    "stream constant {} of {} holds {} elements for {} frames of {} channels, "
                    "but a block of this program runs up to {} frames",
                    c, support::debug_text(PipelineIndex{p}), entry.frames.length(),
                    entry.frame_count, entry.channels, max_block_size);
            }
        }
    }
}

// Derivation i sets parameter `declared + i`, reads only the parameters before it and no more
// inputs than the evaluator holds, and makes a value that takes room.
void check_derivations(const std::vector<Derivation>& derivations, std::uint32_t declared) {
    for (std::uint64_t i = 0; i < derivations.size(); ++i) {
        const Derivation& derivation = derivations[i];
        // Derived parameters follow the declared ones in derivation order: with 3 declared,
        // derivation 1 must set parameter 4.
        if (derivation.target != declared + i) {
            support::fatal("derivation {} sets parameter {} instead of {}", i, derivation.target,
                           declared + i);
        }
        if (derivation.inputs.size() > max_derivation_inputs) {
            support::fatal("derivation {} reads {} inputs, past the {} a derivation may read", i,
                           derivation.inputs.size(), max_derivation_inputs);
        }
        if (derivation.element == PrimitiveType::Unit) {
            support::fatal("derivation {} makes a Unit value", i);
        }
        for (const DerivationInput& input : derivation.inputs) {
            // Reading only lower parameters keeps the derivations free of cycles and lets
            // `derivations_reading` find each derived input's sources already computed.
            if (input.parameter && *input.parameter >= derivation.target) {
                support::fatal("derivation {} reads parameter {}, not one before its own {}", i,
                               *input.parameter, derivation.target);
            }
        }
    }
}

// Per declared parameter, the derivations that read it directly or through derived parameters,
// ascending: each derivation's declared sources are the union of its inputs' ones.
std::vector<std::vector<std::uint32_t>> derivations_reading(
    const std::vector<Derivation>& derivations, std::uint32_t declared) {
    // Example with 2 declared: derivation 0 reads parameter 0 and derivation 1 reads parameters 2
    // and 1; the sources are {0} and {0, 1}, so reading[0] = {0, 1} and reading[1] = {1}.
    std::vector<std::vector<std::uint32_t>> reading(declared);
    std::vector<std::vector<std::uint32_t>> sources(derivations.size());
    for (std::uint32_t i = 0; i < derivations.size(); ++i) {
        std::vector<std::uint32_t>& own = sources[i];
        for (const DerivationInput& input : derivations[i].inputs) {
            if (!input.parameter) continue;
            if (*input.parameter < declared) {
                own.push_back(*input.parameter);
            } else {
                // A derived input belongs to an earlier derivation, as `check_derivations`
                // ensured, so its sources are final by now.
                const std::vector<std::uint32_t>& theirs = sources[*input.parameter - declared];
                own.insert(own.end(), theirs.begin(), theirs.end());
            }
        }
        // Sorting and dropping repeats list a derivation once per parameter even when several
        // inputs reach the same declared one; pushing in ascending `i` keeps each list ascending.
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        for (const std::uint32_t param : own) reading[param].push_back(i);
    }
    return reading;
}

// The callees of every pipeline's `Call` stages in stage order: those that name a present entry.
std::vector<std::vector<std::uint64_t>> call_graph(
    const std::vector<std::optional<Pipeline>>& pipelines) {
    std::vector<std::vector<std::uint64_t>> edges(pipelines.size());
    for (std::uint64_t p = 0; p < pipelines.size(); ++p) {
        if (!pipelines[p]) continue;
        for (const Stage& stage : pipelines[p]->stages) {
            const auto* call = stage.get_if<stage::Call>();
            if (call == nullptr) continue;
            const std::uint64_t callee = call->callee.value;
            // A callee out of range or at an unset entry gives no edge; a callee called by two
            // stages gets two edges.
            if (callee < pipelines.size() && pipelines[callee]) edges[p].push_back(callee);
        }
    }
    return edges;
}

// Per entry the number of pipelines on the longest call chain that starts at it, counting
// itself; a call back into a pipeline still being explored is ignored, and a tombstone has 0.
// An explicit-stack depth-first search from every entry in index order: call chains are as deep
// as the module makes them.
std::vector<std::uint64_t> nesting_depths(const std::vector<std::optional<Pipeline>>& pipelines) {
    const std::vector<std::vector<std::uint64_t>> edges = call_graph(pipelines);
    const std::uint64_t count = pipelines.size();
    std::vector<std::uint64_t> depths(count, 0);  // 0: none yet
    std::vector<bool> on_path(count, false);
    struct Visit {
        std::uint64_t node;
        std::uint64_t cursor;
    };
    std::vector<Visit> stack;
    for (std::uint64_t root = 0; root < count; ++root) {
        // A root already given a depth by an earlier search is not searched again.
        if (depths[root] != 0 || !pipelines[root]) continue;
        on_path[root] = true;
        stack.push_back({root, 0});
        while (!stack.empty()) {
            // Re-read on every pass, since `push_back` may move the stack's elements.
            Visit& top = stack.back();
            const std::vector<std::uint64_t>& callees = edges[top.node];
            if (top.cursor < callees.size()) {
                const std::uint64_t callee = callees[top.cursor++];
                // A callee with a depth is finished; one on the path closes a cycle and is
                // ignored.
                if (depths[callee] != 0 || on_path[callee]) continue;
                on_path[callee] = true;
                stack.push_back({callee, 0});
                continue;
            }
            // Post-order: each callee is finished or still on the path, where it reads 0. Example:
            // 0 calls 1 and 1 calls 0, so depth[1] = 0 + 1 = 1, then depth[0] = 2.
            std::uint64_t deepest = 0;
            for (std::uint64_t callee : callees) deepest = std::max(deepest, depths[callee]);
            depths[top.node] = deepest + 1;
            on_path[top.node] = false;
            stack.pop_back();
        }
    }
    return depths;
}

using support::saturating_add;
using support::saturating_mul;

// The size of a state that never ends: one whose callees call back into it.
constexpr PipelineStateSize endless{support::saturated_u64, support::saturated_u64};

// A state of `pipeline` without its nested states: its record, one pointer per processor-state
// and call-state slot, and every memory with its elements.
std::uint64_t own_state_bytes(const Pipeline& pipeline) {
    // Saturating arithmetic clamps a huge count at the largest u64 instead of wrapping to a small
    // size.
    std::uint64_t bytes = saturating_add(
        pipeline_state_record_bytes,
        saturating_mul(pipeline.processor_state_slot_count() + pipeline.call_state_slot_count(),
                       sizeof(void*)));
    for (const ElementVec& memory : pipeline.memories) {
        const std::uint64_t elements =
            saturating_mul(memory.length(), element_width(memory.element_type()));
        // Each memory adds its `ElementVec` header and length × element width bytes.
        bytes = saturating_add(bytes, saturating_add(sizeof(ElementVec), elements));
    }
    return bytes;
}

}  // namespace

// The same explicit-stack search as `nesting_depths`, over each pipeline's call-state callees,
// which may list a callee once per slot. A state counts itself plus each nested state: 50 own
// bytes and two slots for a callee sized {1, 100} give {3, 250}.
std::vector<PipelineStateSize> pipeline_state_sizes(
    const std::vector<std::optional<Pipeline>>& pipelines) {
    const std::uint64_t count = pipelines.size();
    std::vector<PipelineStateSize> sizes(count);
    enum class Mark : std::uint8_t { Unseen, OnPath, Sized };
    std::vector<Mark> marks(count, Mark::Unseen);
    // A callee counts only when its index is in range and its entry is set.
    const auto built = [&](PipelineIndex callee) {
        return callee.value < count && pipelines[callee.value].has_value();
    };
    struct Visit {
        std::uint64_t node;
        std::uint64_t cursor;
    };
    std::vector<Visit> stack;
    for (std::uint64_t root = 0; root < count; ++root) {
        if (marks[root] != Mark::Unseen || !pipelines[root]) continue;
        marks[root] = Mark::OnPath;
        stack.push_back({root, 0});
        while (!stack.empty()) {
            Visit& top = stack.back();
            const std::vector<PipelineIndex>& callees = pipelines[top.node]->call_state_callees;
            if (top.cursor < callees.size()) {
                const PipelineIndex callee = callees[top.cursor++];
                // Unbuilt callees, and callees already on the path or sized, are not entered.
                if (!built(callee) || marks[callee.value] != Mark::Unseen) continue;
                marks[callee.value] = Mark::OnPath;
                stack.push_back({callee.value, 0});
                continue;
            }
            PipelineStateSize size{1, own_state_bytes(*pipelines[top.node])};
            for (const PipelineIndex callee : callees) {
                if (!built(callee)) continue;
                // A callee still on the path calls back into this pipeline.
                const PipelineStateSize nested =
                    marks[callee.value] == Mark::OnPath ? endless : sizes[callee.value];
                // An endless callee saturates both sums, so every caller above it ends up endless
                // too.
                size.states = saturating_add(size.states, nested.states);
                size.bytes = saturating_add(size.bytes, nested.bytes);
            }
            sizes[top.node] = size;
            marks[top.node] = Mark::Sized;
            stack.pop_back();
        }
    }
    return sizes;
}

// Grows `table` with zeros to fit `keys`, never shrinks it, and overwrites its front: a table of 5
// given 3 keys keeps its last 2 entries.
void fill_slot_keys(std::vector<std::uint64_t>& table, std::vector<std::uint64_t> keys) {
    if (table.size() < keys.size()) table.resize(keys.size(), 0);
    std::copy(keys.begin(), keys.end(), table.begin());
}

ProgramBuilder::ProgramBuilder(std::uint64_t pipeline_count, std::uint64_t max_block_size,
                               float sample_rate)
    : pipelines_(pipeline_count), max_block_size_(max_block_size), sample_rate_(sample_rate) {}

// A key may be defined only once.
void ProgramBuilder::define_parameter(std::uint64_t key, ScalarValue value) {
    if (!params_.emplace(key, value).second) {
        support::fatal("Parameter at id {} is already defined", key);
    }
}

// Built on the first call and cached; positions follow the iteration order of `params_`, the same
// order in which `build` appends `program.params`, so a key's position is its index there.
const std::map<std::uint64_t, std::uint32_t>& ProgramBuilder::param_index() {
    if (!param_index_) {
        param_index_.emplace();
        std::uint32_t position = 0;
        for (const auto& entry : params_) param_index_->emplace(entry.first, position++);
    }
    return *param_index_;
}

void ProgramBuilder::define_pipeline(PipelineIndex index, Pipeline pipeline) {
    if (index.value >= pipelines_.size()) {
        support::fatal("Pipeline index {} is out of bounds", support::debug_text(index));
    }
    std::optional<Pipeline>& entry = pipelines_[index.value];
    if (entry) support::fatal("Pipeline at index {} is already defined", support::debug_text(index));
    // A program lives as long as its voices: the room its lists grew into while the function
    // compiler appended to them is given back.
    pipeline.stages.shrink_to_fit();
    pipeline.constants.shrink_to_fit();
    pipeline.memories.shrink_to_fit();
    entry = std::move(pipeline);
}

void ProgramBuilder::define_derivation(Derivation derivation) {
    derivations_.push_back(std::move(derivation));
}

// Consumes the builder: derivations and pipelines are moved out, so it must not be used
// afterwards.
Program ProgramBuilder::build() && {
    Program program;
    program.param_index = param_index();
    program.params.reserve(params_.size());
    // Room for the declared values and one value per derivation.
    program.param_values.reserve(params_.size() + derivations_.size());
    for (const auto& [key, value] : params_) {
        program.params.push_back({key, value});
        program.param_values.push_back(value);
    }
    const auto declared = static_cast<std::uint32_t>(program.params.size());
    // Runs before `derivations_reading`, which relies on every input index being below its
    // derivation's target.
    check_derivations(derivations_, declared);
    for (const Derivation& derivation : derivations_) {
        // Derived slots start as zero values of their element type, so `param_values` has its full
        // length before `derive_parameters` is given it.
        program.param_values.push_back(zero_value(derivation.element));
    }
    program.derivations_reading = derivations_reading(derivations_, declared);
    program.derivations = std::move(derivations_);
    derive_parameters(program, program.param_values);
    // Checked after the derived slots exist, so operands may name derived parameters.
    check_parameter_operands(pipelines_, program.param_values.size());
    check_stream_constants(pipelines_, max_block_size_);
    // Both walks read `pipelines_`, so they run before it is moved into the program.
    program.nesting_depths = nesting_depths(pipelines_);
    program.state_sizes = pipeline_state_sizes(pipelines_);
    program.pipelines = std::move(pipelines_);
    program.max_block_size = max_block_size_;
    program.event_capacity_base = program_event_capacity_base;
    program.event_capacity_per_frame = program_event_capacity_per_frame;
    program.event_buffers_per_chunk = program_event_buffers_per_chunk;
    program.sample_rate = sample_rate_;
    return program;
}

}  // namespace tindra
