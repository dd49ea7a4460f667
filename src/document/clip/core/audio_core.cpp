/*
 * Turns an audio clip core into its output declaration, head duration, contents request and
 * compiled graph. Each path that reads the asset looks up its audio metadata through
 * registered_meta, which ends the program when the asset is absent. Both the contents request and
 * compilation build the operator fields with audio_operator_fields. Compilation applies the
 * engine's audio clip operator once and splits its tuple into tail, active flag, output and
 * position.
 */
#include "src/document/clip/core/audio_core.hpp"

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

// Finds the asset's entry and returns its audio metadata. An absent asset is fatal with `missing`,
// and std::get throws std::bad_variant_access if the entry holds another kind.
const AudioAssetMeta& registered_meta(const AssetRegistry& assets, AssetId asset,
                                      const char* missing) {
    const auto entry = assets.entries.find(asset);
    if (entry == assets.entries.end()) support::fatal("{}", missing);
    return std::get<AudioAssetMeta>(entry->second.kind);
}

bool is_stereo(const AudioAssetMeta& meta) {
    return meta.channel_layout == dravel::ChannelCount::Stereo;
}

constexpr const char* missing_asset = "the build omits a clip whose asset isn't in the registry";

}  // namespace

std::optional<OutputDecl> audio_output_declaration(const AudioCore& core, const OutputId& id,
                                                   const AssetRegistry& assets) {
    // Any other id yields no declaration, before the registry is read.
    if (id.view() != "output") return std::nullopt;
    const AudioAssetMeta& meta =
        registered_meta(assets, core.asset, "the asset is in the registry");
    return OutputDecl{"Output", is_stereo(meta) ? DataType::StereoAudio : DataType::MonoAudio};
}

std::expected<HeadDuration, ClipFault> audio_head_duration(const AudioCore& core,
                                                           HeadDurationContext& context) {
    // Equal starts mean there is no head, so the registry is not consulted and even an
    // unregistered asset gives Zero.
    if (core.range.body_start == core.range.head_start) return HeadDuration{HeadDuration::Zero{}};
    const AudioAssetMeta& meta =
        registered_meta(context.head_context_document(), core.asset, missing_asset);
    if (meta.sample_rate == 0)
        support::fatal("the build omits a clip whose asset has a sample rate of 0");
    // The head's frames over the asset's own rate. For example, head 0 and body 24,000 at 48,000
    // Hz give 0.5 seconds.
    const std::uint64_t frames = core.range.body_start - core.range.head_start;
    return HeadDuration{HeadDuration::Constant{static_cast<double>(frames) /
                                               static_cast<double>(meta.sample_rate)}};
}

ops::AudioOperatorFields audio_operator_fields(const AudioCore& core, const AudioAssetMeta& meta) {
    ops::AudioOperatorFields fields;
    // Only a streamed load sets the mode and prefetch; any other load kind keeps the defaults of
    // AudioOperatorFields.
    if (const auto* stream = std::get_if<LoadMode::Stream>(&core.load.value)) {
        fields.load_mode = ops::LoadMode::Streamed;
        fields.prefetch_ms = stream->prefetch_ms;
    }
    fields.prime_start = core.range.head_start;
    fields.prime_body = core.range.body_start;
    fields.asset = core.asset.uuid;
    fields.asset_frames = meta.duration_frames;
    fields.range = {core.range.head_start, core.range.body_start, core.range.tail_start,
                    core.range.tail_end};
    fields.asset_rate = meta.sample_rate;
    fields.stereo = is_stereo(meta);
    return fields;
}

tindra::ContentsRequest audio_core_contents_request(const AudioCore& core) {
    // Built from the core alone: the metadata is default-constructed, so the asset's frames, rate
    // and layout come from an empty record.
    return ops::audio_contents_request(audio_operator_fields(core, AudioAssetMeta{}));
}

CoreBuildResult compile_audio_core(const AudioCore& core, tindra::FunctionBuilder& builder,
                                   CoreBuildContext context, ProbeList* probes) {
    const AudioAssetMeta& meta = registered_meta(*context.assets, core.asset, missing_asset);
    const std::uint64_t key = clip_state_key(context.clip);
    const tindra::ExprId applied =
        emit::apply(builder, ops::audio_clip_operator(audio_operator_fields(core, meta)),
                    {context.body_dist}, key);
    // A stereo asset gives a two-lane output, a mono one a single lane.
    const std::uint16_t lanes = is_stereo(meta) ? 2 : 1;
    const std::vector<tindra::ExprId> outs = builder.bind_tuple_array(
        {tindra::TupleEntryView{emit::f32_stream(), "tail_dist"},
         tindra::TupleEntryView{emit::bool_uniform(), "active"},
         tindra::TupleEntryView{
             emit::leaf(tindra::PrimitiveType::F32, tindra::Timing::Stream, lanes), "output"},
         tindra::TupleEntryView{emit::leaf(tindra::PrimitiveType::F32, tindra::Timing::Uniform, 2),
                                "position"}},
        applied);
    if (outs.size() != 4) support::fatal("a tuple binding yields one variable per entry");
    // With a probe list, registers a probe of kind 0 for this clip and emits an event under its id
    // carrying the two-lane position.
    if (probes != nullptr) {
        const std::int32_t id =
            append_probe(*probes, ProbeDescriptor{.kind = 0, .clip = context.clip});
        builder.stmts.push_back(
            tindra::stmt::EmitEvent{emit::i32_literal(builder, id), outs[3], tindra::LabelList{}});
    }
    CoreBuildResult result;
    result.core_outputs.emplace(OutputId::literal("output"), outs[2]);
    result.tail = outs[0];
    // The boolean active flag becomes a stage of 0 or 2.
    result.stage = stage_from_flag(builder, outs[1], "leaf_stage");
    return result;
}

}  // namespace kalvo::document
