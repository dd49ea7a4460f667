// Head-duration functions: how the build answers the clip kinds while they work out a clip's
// head, and how it builds the head function of a clip whose head depends on its inputs.
//
// A head function computes, per voice, how long the clip's head lasts in seconds. It takes
// "pos" (F32 stream, the playhead position in frames relative to the body start), "trigger_key"
// and "instance_key" (I64 streams), "tempo" (F32 stream), then one input per clip input it reads,
// in the order first read; its one output is the head in seconds (F32 stream). Its name is the
// snake case of the clip's name followed by "_head_duration", or "head_duration".
//
// The build driver makes one `ClipHeadContext` per clip, hands it to the clip kinds'
// `core_head_duration` and `core_holds_for_children`, and afterwards takes the finished head
// function out of the context's slot:
//
//   ClipHeadContext heads(clip, document, head_records, document.assets, head_id);
//   const bool silent = document::core_holds_for_children(clip.core, heads);
//   auto head = document::core_head_duration(clip.core, heads);
//   …
//   if (std::optional<tindra::HirFunction> function = heads.take_head_function())
//       module.define_function(heads.head_function_id(), std::move(*function));
//
// The slot fills only when a kind finishes a head function (a head that is Zero or Constant
// leaves it empty); after a failed or silent head the driver drops what it holds.
//
// Inside a head function the clip's targets are bound by the same mapping family as in the clip
// function (input_binding.hpp), with the head function's own source values and depths always
// compiled as literals.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/build/clip_compiler.hpp"
#include "src/build/input_binding.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/document.hpp"
#include "src/document/target_declaration.hpp"
#include "support/hash.hpp"
#include "tindra/hir/hir.hpp"

namespace kalvo::build {

using document::HeadInputState;
using document::InstanceId;

// The name of `clip`'s head function: "{}_head_duration" over the snake case of its name, or
// "head_duration" for a clip without a name.
std::string head_function_name(const document::Clip& clip);

class ClipHeadContext;

// One head function under construction: its function builder with the four fixed inputs, the
// values it has bound so far (each source, core input, child input and child tempo once), and
// the positions of the clip inputs it reads.
class HeadFunctionBuilder final : public document::HeadBuilder {
public:
    explicit HeadFunctionBuilder(ClipHeadContext& context);

    FunctionBuilder& function() override { return builder_; }
    ExprId pos() const override { return pos_; }
    ExprId trigger_key() const { return trigger_key_; }
    ExprId instance_key() const { return instance_key_; }
    ExprId tempo() const { return tempo_; }

    // The head in seconds (F32 stream) of the clip `instance` places, at `pos`: a literal for a
    // Zero or Constant head, else a call of the child's head function ("child_head_seconds").
    std::expected<ExprId, ClipFault> build_head_function(InstanceId instance,
                                                         ExprId pos) override;
    // The bound value of the core input `key` of the clip.
    std::expected<ExprId, ClipFault> bind_head_input(const document::CoreInputId& key) override;

    // The plain value of `source` in the head function: a clip input's function input (declared
    // at first use), a modulator's replica, the "tempo" input. DanglingSource when the clip has
    // no such input or modulator.
    std::expected<ExprId, ClipFault> head_source_node(const SourceRef& source);
    // The value of `source` as a base: an input clamped to its declared bounds, the tempo to
    // 20..999, a modulator as it is.
    std::expected<ExprId, ClipFault> head_base_value(const SourceRef& source);
    // The value of `source` as a modulation source: an input normalised over its bounds, the
    // tempo over 20..999, a modulator as it is.
    std::expected<ExprId, ClipFault> head_modulation_value(const SourceRef& source);

    // The positions, in the clip's input order, of the clip inputs read so far, in first-read
    // order: the inputs beyond the four fixed ones.
    const std::vector<std::uint64_t>& inputs() const { return inputs_; }

private:
    friend class ClipHeadContext;

    // The finished function with `result` as its one output; the builder is spent.
    tindra::HirFunction finish(ExprId result) &&;

    struct SourceEntry {
        ExprId node;
        std::optional<ExprId> base;
        std::optional<ExprId> modulation;
    };

    std::expected<SourceEntry*, ClipFault> source_entry(const SourceRef& source);
    // The tempo the clip hands to the instances it places: a timeline's "bpm" clamped to
    // 20..999, else the "tempo" input. Made at first use.
    std::expected<TempoCache*, ClipFault> child_tempo_cache();
    std::expected<ExprId, ClipFault> child_tempo(InstanceId instance,
                                                 const document::Instance& placed);
    std::expected<ExprId, ClipFault> child_input(InstanceId instance,
                                                 const document::Instance& placed,
                                                 std::uint64_t position);

    ClipHeadContext& context_;
    FunctionBuilder builder_;
    ExprId pos_;
    ExprId trigger_key_;
    ExprId instance_key_;
    ExprId tempo_;
    support::HashMap<SourceRef, SourceEntry> sources_;
    std::optional<ExprId> position_;  // "position", "pos" as F64, for LFO replicas
    std::vector<std::uint64_t> inputs_;
    std::map<document::CoreInputId, ExprId> core_inputs_;
    std::map<std::pair<InstanceId, document::ClipInputId>, ExprId> child_inputs_;
    std::map<InstanceId, ExprId> child_tempos_;
    std::optional<TempoCache> tempo_cache_;
};

// The build's side of the head-duration context for one clip: answers from the document and the
// head records of the clips built so far, and a slot that receives the clip's head function.
// The references must outlive the context, and the document stay unchanged while it is in use
// (its lookups index the clip's lists); builders it makes must not outlive it.
class ClipHeadContext final : public document::HeadDurationContext {
public:
    ClipHeadContext(const document::Clip& clip, const Document& document,
                    const support::HashMap<ClipId, HeadRecord>& head_records,
                    const document::AssetRegistry& assets, FunctionId head_function);

    HeadDuration head_instance_timing(InstanceId instance) const override;
    bool head_instance_flag(InstanceId instance) const override;
    const document::AssetRegistry& head_context_document() const override { return assets_; }
    std::optional<document::ValueRange> head_core_input_range(
        const document::CoreInputId& key) const override;
    HeadInputState head_core_input(const document::CoreInputId& key) const override;
    std::unique_ptr<document::HeadBuilder> begin_head_function() override;
    // Defines the head function into the slot, replacing what it held; Function {bound, the
    // builder's inputs, the head function's id}.
    HeadDuration finish_head_function(std::unique_ptr<document::HeadBuilder> builder,
                                      ExprId result, std::optional<double> bound) override;

    const document::Clip& clip() const { return clip_; }
    const Document& document() const { return document_; }
    // The clip's lookups, each list the context looks into indexed once.
    const document::ClipLookups& lookups() const { return lookups_; }
    FunctionId head_function_id() const { return head_function_; }

    // The finished head function, if one was finished; it leaves the slot empty.
    std::optional<tindra::HirFunction> take_head_function() { return std::exchange(slot_, {}); }
    bool holds_head_function() const { return slot_.has_value(); }

private:
    const HeadRecord& record_of(InstanceId instance) const;

    const document::Clip& clip_;
    const Document& document_;
    document::ClipLookups lookups_;
    const support::HashMap<ClipId, HeadRecord>& head_records_;
    const document::AssetRegistry& assets_;
    FunctionId head_function_;
    std::optional<tindra::HirFunction> slot_;
};

// The mapping family inside a head function: each member runs the algorithm of its clip-function
// member (input_binding.hpp) over the head function's source values, a depth of 1.0 adding no
// factor and any other depth an F32 literal. The tempo members take the Context source from
// `cache`.
MappingResult head_bool_all(HeadFunctionBuilder& head, ExprId value,
                            const std::vector<document::ModulationSource>& sources);
MappingResult head_bool_all_tempo(HeadFunctionBuilder& head, TempoCache& cache, ExprId value,
                                  const std::vector<document::ModulationSource>& sources);
MappingResult head_integer_mapping(HeadFunctionBuilder& head, const InputPath& target,
                                   IntegerArrival arrival,
                                   const std::vector<document::ModulationSource>& sources,
                                   const std::optional<IntegerRange>& range);
MappingResult head_integer_mapping_tempo(HeadFunctionBuilder& head, TempoCache& cache,
                                         const InputPath& target, IntegerArrival arrival,
                                         const std::vector<document::ModulationSource>& sources,
                                         const std::optional<IntegerRange>& range);
MappingResult head_number_mapping(HeadFunctionBuilder& head, const InputPath& target,
                                  ExprId value, bool include_base,
                                  const std::vector<document::ModulationSource>& sources);
MappingResult head_number_mapping_tempo(HeadFunctionBuilder& head, TempoCache& cache,
                                        const InputPath& target, ExprId value, bool include_base,
                                        const std::vector<document::ModulationSource>& sources);

// The value of `target` under `binding` inside the head function, through the head members (the
// tempo members when `cache` is given).
MappingResult bind_head_binding(HeadFunctionBuilder& head, const InputPath& target,
                                const InputBinding& binding, TempoCache* cache);

}  // namespace kalvo::build
