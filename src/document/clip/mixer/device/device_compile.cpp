/*
 * Turns a mixer device into expressions in a tindra function. compile_device picks the kind's
 * compiler, which looks up each parameter expression by key in the params span. It then converts
 * stored units into operator units (octaves to milliseconds or hertz via powers of two, pitch to
 * hertz, dB to amplitude), applies the kind's operator under state_key and binds the result. Every
 * conversion and result is bound under a fixed name built from the kind. Separately,
 * compile_device_param maps one raw parameter value into its operand range using the kind's
 * ParamSpec.
 */
#include "src/document/clip/mixer/device/device_compile.hpp"

#include <fmt/format.h>

#include "src/document/clip/graph_emit.hpp"
#include "src/document/clip/mixer/device/device_params.hpp"
#include "src/ops/db_to_amp.hpp"
#include "src/ops/devices.hpp"
#include "src/ops/pan.hpp"
#include "src/ops/subtractive/subtractive_operator.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

using tindra::ExprId;
using tindra::FunctionBuilder;
using tindra::PrimitiveType;
using tindra::Timing;

// Turns a key text into a DeviceParamId. The program stops when the text is longer than the id's
// fixed capacity.
DeviceParamId key(std::string_view text) {
    const auto id = DeviceParamId::from_text(text);
    if (!id) support::fatal("a device parameter key fits its {} bytes", DeviceParamId::capacity);
    return *id;
}

// Shorthand used by every device compiler. A name missing from params stops the program inside
// find_param.
ExprId param(std::span<const DeviceParamEntry> params, std::string_view name) {
    return find_param(params, key(name));
}

bool is_stereo(DataType type) { return type == DataType::StereoAudio; }

// Only DataType::Notes is refused; mono and stereo audio both pass.
void check_audio(DataType type, std::string_view kind) {
    if (type == DataType::Notes)
        support::fatal("{} input must be audio (validated before compilation)", kind);
}

// Chorus, flanger and tremolo take the playback position as an operand. Without one the program
// stops instead of emitting the application.
ExprId check_position(std::optional<ExprId> position, std::string_view kind) {
    if (!position) support::fatal("the {} reads the position", kind);
    return *position;
}

// A `DbToAmp` of `db`, bound to `name`.
ExprId bind_db_to_amp(FunctionBuilder& builder, ExprId db, std::string_view name) {
    const ExprId amp = emit::apply(builder, ops::db_to_amp_operator(), {db});
    return builder.bind_variable(emit::f32_stream(), amp, name);
}

// One stateful application with one output, bound to `name` of type `type`.
DeviceOutput single_output(FunctionBuilder& builder, tindra::Operator op, std::vector<ExprId> args,
                           std::uint64_t state_key, tindra::ValueType type, std::string_view name) {
    // The extra outputs are left empty; only the compressor returns a second output.
    const ExprId applied = emit::apply(builder, std::move(op), std::move(args), state_key);
    return {builder.bind_variable(std::move(type), applied, name), {}};
}

// Lower-case names used as prefixes of operand variable names. They differ from the display names,
// e.g. "compressor" here against "Compressor" there.
std::string_view kind_name(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Gain: return "gain";
        case DeviceKind::Compressor: return "compressor";
        case DeviceKind::Filter: return "filter";
        case DeviceKind::Distortion: return "distortion";
        case DeviceKind::Bitcrusher: return "bitcrusher";
        case DeviceKind::Chorus: return "chorus";
        case DeviceKind::Flanger: return "flanger";
        case DeviceKind::Delay: return "delay";
        case DeviceKind::Tremolo: return "tremolo";
        case DeviceKind::Pan: return "pan";
        case DeviceKind::ToStereo: return "to_stereo";
        case DeviceKind::Subtractive: return "subtractive";
    }
    // Only a value outside the enumerators reaches this, giving an empty prefix.
    return {};
}

// The labels are constant ASCII texts, so lowering A to Z is their whole lower case.
std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

}  // namespace

// A linear scan that returns the first entry with the key, so with duplicate keys the earlier
// entry wins. A key absent from params stops the program.
ExprId find_param(std::span<const DeviceParamEntry> params, const DeviceParamId& key) {
    for (const DeviceParamEntry& entry : params) {
        if (entry.key == key) return entry.value;
    }
    support::fatal("device compiled against undeclared param `{}`", key.view());
}

// Computes 2^x per stream sample, turning a value stored in octaves into a linear one. For
// example, x = 10 gives 1024.
ExprId bind_exp2(FunctionBuilder& builder, ExprId x, std::string_view name) {
    const ExprId two = emit::f32_literal(builder, 2.0f);
    const ExprId power = emit::apply(
        builder, emit::element_wise<tindra::op::Pow>(2, emit::f32_stream_port()), {two, x});
    return builder.bind_variable(emit::f32_stream(), power, name);
}

// Maps a pitch number to hertz as 440 · 2^((x − 69) / 12), binding each step under a name derived
// from name. For x = 81: offset 12, octaves 1, ratio 2, result 880 Hz. For x = 69 the result is
// 440 Hz.
ExprId bind_pitch_to_hz(FunctionBuilder& builder, ExprId x, std::string_view name) {
    const ExprId a4 = emit::f32_literal(builder, 69.0f);
    const ExprId offset = builder.bind_variable_owned(
        emit::f32_stream(),
        emit::apply(builder, emit::element_wise<tindra::op::Sub>(2, emit::f32_stream_port()),
                    {x, a4}),
        fmt::format("{}_pitch_offset", name));
    const ExprId twelve = emit::f32_literal(builder, 12.0f);
    const ExprId octaves = builder.bind_variable_owned(
        emit::f32_stream(),
        emit::apply(builder, emit::element_wise<tindra::op::Div>(2, emit::f32_stream_port()),
                    {offset, twelve}),
        fmt::format("{}_octaves", name));
    const ExprId two = emit::f32_literal(builder, 2.0f);
    const ExprId ratio = builder.bind_variable_owned(
        emit::f32_stream(),
        emit::apply(builder, emit::element_wise<tindra::op::Pow>(2, emit::f32_stream_port()),
                    {two, octaves}),
        fmt::format("{}_ratio", name));
    const ExprId a4_hz = emit::f32_literal(builder, 440.0f);
    const ExprId hz = emit::apply(
        builder, emit::element_wise<tindra::op::Mul>(2, emit::f32_stream_port()), {a4_hz, ratio});
    return builder.bind_variable(emit::f32_stream(), hz, name);
}

// Multiplies each sample by a constant. The subtractive device uses it with 0.001 to turn
// milliseconds into seconds.
ExprId bind_mul_const(FunctionBuilder& builder, ExprId x, float factor, std::string_view name) {
    const ExprId constant = emit::f32_literal(builder, factor);
    const ExprId product = emit::apply(
        builder, emit::element_wise<tindra::op::Mul>(2, emit::f32_stream_port()), {x, constant});
    return builder.bind_variable(emit::f32_stream(), product, name);
}

// Rounds to a whole value but keeps the f32 stream type, so a choice index stays a float operand.
ExprId bind_round(FunctionBuilder& builder, ExprId x, std::string_view name) {
    const ExprId rounded =
        emit::apply(builder, tindra::op::Round{tindra::UnaryFields{emit::f32_stream_port()}}, {x});
    return builder.bind_variable(emit::f32_stream(), rounded, name);
}

// Gain keeps no state, so it takes no state key. Its dB setting becomes one amplitude factor.
DeviceOutput compile_gain_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                 std::span<const DeviceParamEntry> params) {
    check_audio(data_type, "Gain");
    const ExprId gain_amp = bind_db_to_amp(builder, param(params, "gain"), "gain_amp");
    ExprId amp = gain_amp;
    // The element-wise multiply needs both operands in the same port shape. For stereo, the scalar
    // amplitude is therefore merged into a two-lane vector with equal lanes to match the input.
    if (is_stereo(data_type)) {
        const tindra::Operator merge =
            tindra::op::Merge{tindra::LaneRoutingFields{2, Timing::Stream, PrimitiveType::F32}};
        amp = builder.bind_variable(emit::leaf(PrimitiveType::F32, Timing::Stream, 2),
                                    emit::apply(builder, merge, {gain_amp, gain_amp}),
                                    "gain_stereo_amp");
    }
    const tindra::ValueType audio = document_type_to_value_type(data_type);
    // One lane for mono and two for stereo, matching the audio type built just above.
    const tindra::AtomPortType audio_port =
        emit::port(PrimitiveType::F32, Timing::Stream, is_stereo(data_type) ? 2 : 1);
    const ExprId product =
        emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, audio_port), {input, amp});
    return {builder.bind_variable(audio, product, "gain"), {}};
}

DeviceOutput compile_compressor_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                       std::span<const DeviceParamEntry> params,
                                       std::uint64_t state_key) {
    check_audio(data_type, "Compressor");
    // Attack and release arrive in octaves and become milliseconds via 2^x. Threshold,
    // compression, knee and makeup pass through as stored.
    const ExprId attack_ms = bind_exp2(builder, param(params, "attack"), "compressor_attack_ms");
    const ExprId release_ms = bind_exp2(builder, param(params, "release"), "compressor_release_ms");
    const ExprId threshold = param(params, "threshold");
    const ExprId compression = param(params, "compression");
    const ExprId knee = param(params, "knee");
    const ExprId makeup = param(params, "makeup");
    // The operands are positional, so their order must match what compressor_operator takes.
    const ExprId applied = emit::apply(
        builder, ops::compressor_operator(is_stereo(data_type)),
        {input, threshold, compression, attack_ms, release_ms, knee, makeup}, state_key);
    // The compressor yields a tuple: the processed audio and its gain reduction in dB. The second
    // is exposed under the key gain_reduction as an extra output.
    const std::vector<ExprId> outs =
        builder.bind_tuple({{document_type_to_value_type(data_type), "compressor"},
                            {emit::f32_stream(), "compressor_gain_reduction_db"}},
                           applied);
    return {outs[0], {{DeviceParamId::literal("gain_reduction"), outs[1]}}};
}

DeviceOutput compile_filter_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                   std::span<const DeviceParamEntry> params,
                                   std::uint64_t state_key) {
    check_audio(data_type, "Filter");
    // Cutoff is stored as a pitch and becomes hertz. Resonance is stored in octaves and becomes
    // 2^x. The mode passes as its raw value.
    const ExprId cutoff = bind_pitch_to_hz(builder, param(params, "cutoff"), "filter_cutoff_hz");
    const ExprId resonance = bind_exp2(builder, param(params, "resonance"), "filter_resonance");
    const ExprId mode = param(params, "mode");
    return single_output(builder, ops::filter_operator(is_stereo(data_type)),
                         {input, cutoff, resonance, mode}, state_key,
                         document_type_to_value_type(data_type), "filter");
}

DeviceOutput compile_distortion_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                       std::span<const DeviceParamEntry> params,
                                       std::uint64_t state_key) {
    check_audio(data_type, "Distortion");
    // Drive and output are in dB and become amplitude factors. Bias, mix and the type choice pass
    // unchanged.
    const ExprId drive = bind_db_to_amp(builder, param(params, "drive"), "distortion_drive");
    const ExprId output = bind_db_to_amp(builder, param(params, "output"), "distortion_output");
    const ExprId bias = param(params, "bias");
    const ExprId mix = param(params, "mix");
    const ExprId type = param(params, "type");
    return single_output(builder, ops::distortion_operator(is_stereo(data_type)),
                         {input, drive, bias, output, mix, type}, state_key,
                         document_type_to_value_type(data_type), "distortion");
}

DeviceOutput compile_bitcrusher_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                       std::span<const DeviceParamEntry> params,
                                       std::uint64_t state_key) {
    check_audio(data_type, "Bitcrusher");
    // Only the rate needs converting, to 2^x hertz; bits and mix pass as stored.
    const ExprId rate = bind_exp2(builder, param(params, "rate"), "bitcrusher_rate_hz");
    const ExprId bits = param(params, "bits");
    const ExprId mix = param(params, "mix");
    return single_output(builder, ops::bitcrusher_operator(is_stereo(data_type)),
                         {input, bits, rate, mix}, state_key,
                         document_type_to_value_type(data_type), "bitcrusher");
}

DeviceOutput compile_chorus_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                   std::span<const DeviceParamEntry> params,
                                   std::optional<ExprId> position, std::uint64_t state_key) {
    check_audio(data_type, "Chorus");
    // The rate becomes 2^x hertz. The position is the last operand, and the program stops if it is
    // missing.
    const ExprId rate = bind_exp2(builder, param(params, "rate"), "chorus_rate_hz");
    const ExprId delay = param(params, "delay");
    const ExprId depth = param(params, "depth");
    const ExprId mix = param(params, "mix");
    const ExprId at = check_position(position, "chorus");
    return single_output(builder, ops::chorus_operator(is_stereo(data_type)),
                         {input, delay, depth, rate, mix, at}, state_key,
                         document_type_to_value_type(data_type), "chorus");
}

DeviceOutput compile_flanger_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                    std::span<const DeviceParamEntry> params,
                                    std::optional<ExprId> position, std::uint64_t state_key) {
    check_audio(data_type, "Flanger");
    // Same shape as the chorus, with feedback placed before mix.
    const ExprId rate = bind_exp2(builder, param(params, "rate"), "flanger_rate_hz");
    const ExprId delay = param(params, "delay");
    const ExprId depth = param(params, "depth");
    const ExprId feedback = param(params, "feedback");
    const ExprId mix = param(params, "mix");
    const ExprId at = check_position(position, "flanger");
    return single_output(builder, ops::flanger_operator(is_stereo(data_type)),
                         {input, delay, depth, rate, feedback, mix, at}, state_key,
                         document_type_to_value_type(data_type), "flanger");
}

DeviceOutput compile_delay_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                  std::span<const DeviceParamEntry> params,
                                  std::uint64_t state_key) {
    check_audio(data_type, "Delay");
    // The delay time becomes 2^x milliseconds; for example, a stored 8 gives 256 ms.
    const ExprId delay_ms = bind_exp2(builder, param(params, "delay"), "delay_ms");
    const ExprId feedback = param(params, "feedback");
    const ExprId mix = param(params, "mix");
    return single_output(builder, ops::delay_operator(is_stereo(data_type)),
                         {input, delay_ms, feedback, mix}, state_key,
                         document_type_to_value_type(data_type), "delay");
}

DeviceOutput compile_tremolo_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                    std::span<const DeviceParamEntry> params,
                                    std::optional<ExprId> position, std::uint64_t state_key) {
    check_audio(data_type, "Tremolo");
    // The rate becomes 2^x hertz and the depth passes unchanged. The position is required.
    const ExprId rate = bind_exp2(builder, param(params, "rate"), "tremolo_rate_hz");
    const ExprId depth = param(params, "depth");
    const ExprId at = check_position(position, "tremolo");
    return single_output(builder, ops::tremolo_operator(is_stereo(data_type)),
                         {input, depth, rate, at}, state_key,
                         document_type_to_value_type(data_type), "tremolo");
}

DeviceOutput compile_pan_device(FunctionBuilder& builder, ExprId input, DataType data_type,
                                std::span<const DeviceParamEntry> params) {
    check_audio(data_type, "Pan");
    // Pan uses state key 0 instead of the device's key. Its output is always a two-lane stream,
    // for mono and stereo input alike.
    const ExprId pan = param(params, "pan");
    return single_output(builder, ops::pan_operator(is_stereo(data_type)), {input, pan}, 0,
                         emit::leaf(PrimitiveType::F32, Timing::Stream, 2), "pan");
}

// Copies the input into both lanes of a two-lane stream. It reads no parameters and no state key.
DeviceOutput compile_to_stereo_device(FunctionBuilder& builder, ExprId input) {
    const tindra::Operator merge =
        tindra::op::Merge{tindra::LaneRoutingFields{2, Timing::Stream, PrimitiveType::F32}};
    return single_output(builder, merge, {input, input}, 0,
                         emit::leaf(PrimitiveType::F32, Timing::Stream, 2), "to_stereo");
}

// Unlike the audio devices, it makes no data type check. It yields a mono f32 stream whatever the
// input.
DeviceOutput compile_subtractive_device(FunctionBuilder& builder, ExprId input,
                                        std::span<const DeviceParamEntry> params,
                                        std::uint64_t state_key) {
    const ExprId cutoff =
        bind_pitch_to_hz(builder, param(params, "cutoff"), "subtractive_cutoff_hz");
    const ExprId resonance =
        bind_exp2(builder, param(params, "resonance"), "subtractive_resonance");
    // The envelope times arrive in octaves of milliseconds and reach the operator in seconds.
    constexpr std::string_view times[] = {"attack",        "decay",        "release",
                                          "filter_attack", "filter_decay", "filter_release"};
    ExprId seconds[6];
    // Each time goes through 2^x and then ×0.001. For example, a stored attack of 10 becomes 1024
    // ms, then 1.024 s.
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string name = fmt::format("subtractive_{}", times[i]);
        const ExprId ms = bind_exp2(builder, param(params, times[i]), fmt::format("{}_ms", name));
        seconds[i] = bind_mul_const(builder, ms, 0.001f, fmt::format("{}_s", name));
    }
    const ExprId gain_amp = bind_db_to_amp(builder, param(params, "gain"), "subtractive_gain_amp");
    const ExprId sustain = param(params, "sustain");
    const ExprId osc_kind = param(params, "osc_kind");
    const ExprId pulse_width = param(params, "pulse_width");
    const ExprId filter_mode = param(params, "filter_mode");
    const ExprId env_amount = param(params, "filter_env_amount");
    const ExprId filter_sustain = param(params, "filter_sustain");
    // After the input, the operands follow the order of subtractive_keys. The six times are
    // replaced by their seconds and gain by its amplitude.
    return single_output(builder, ops::subtractive_operator(16),
                         {input, seconds[0], seconds[1], sustain, seconds[2], gain_amp, osc_kind,
                          pulse_width, filter_mode, cutoff, resonance, env_amount, seconds[3],
                          seconds[4], filter_sustain, seconds[5]},
                         state_key, emit::f32_stream(), "subtractive");
}

// Dispatches on the variant index. Gain, Pan and ToStereo ignore state_key, and only chorus,
// flanger and tremolo receive the position.
DeviceOutput compile_device(const Device& device, FunctionBuilder& builder, ExprId input,
                            DataType data_type, std::span<const DeviceParamEntry> params,
                            std::optional<ExprId> position, std::uint64_t state_key) {
    switch (device.kind()) {
        case DeviceKind::Gain: return compile_gain_device(builder, input, data_type, params);
        case DeviceKind::Compressor:
            return compile_compressor_device(builder, input, data_type, params, state_key);
        case DeviceKind::Filter:
            return compile_filter_device(builder, input, data_type, params, state_key);
        case DeviceKind::Distortion:
            return compile_distortion_device(builder, input, data_type, params, state_key);
        case DeviceKind::Bitcrusher:
            return compile_bitcrusher_device(builder, input, data_type, params, state_key);
        case DeviceKind::Chorus:
            return compile_chorus_device(builder, input, data_type, params, position, state_key);
        case DeviceKind::Flanger:
            return compile_flanger_device(builder, input, data_type, params, position, state_key);
        case DeviceKind::Delay:
            return compile_delay_device(builder, input, data_type, params, state_key);
        case DeviceKind::Tremolo:
            return compile_tremolo_device(builder, input, data_type, params, position, state_key);
        case DeviceKind::Pan: return compile_pan_device(builder, input, data_type, params);
        case DeviceKind::ToStereo: return compile_to_stereo_device(builder, input);
        case DeviceKind::Subtractive:
            return compile_subtractive_device(builder, input, params, state_key);
    }
    // Only a kind outside the twelve enumerators gets here.
    support::fatal("a device kind is one of twelve");
}

std::optional<ExprId> compile_device_param(const Device& device, const DeviceParamId& key,
                                           ExprId value, FunctionBuilder& builder) {
    // ToStereo has no parameters, so it never has an operand.
    if (device.kind() == DeviceKind::ToStereo) return std::nullopt;
    // When there is no spec for the key, no operand is emitted.
    const std::optional<ParamSpec> spec = device_param_spec(device, key);
    if (!spec) return std::nullopt;
    // The name is kind, lower-cased label, then "operand"; e.g. a filter parameter labelled
    // "Cutoff" becomes filter_cutoff_operand.
    const std::string base =
        fmt::format("{}_{}_operand", kind_name(device.kind()), lower_ascii(spec->label));
    // A choice is rounded to an index and emitted unscaled (not logarithmic, scale 1, offset 0)
    // over 0..count−1. For example, four choices give the range 0..3.
    if (const auto* choice = std::get_if<Quantity::Choice>(&spec->quantity.value)) {
        const ExprId index = bind_round(builder, value, fmt::format("{}_index", base));
        const float last = static_cast<float>(choice->choices.size()) - 1.0f;
        return emit_param_value({false, 1.0f, 0.0f}, builder, index, {0.0f, last}, base);
    }
    // Any other quantity is a range, mapped with its own logarithmic flag, scale and offset over
    // min..max.
    const auto& range = std::get<Quantity::Range>(spec->quantity.value);
    return emit_param_value({range.logarithmic, range.scale, range.offset}, builder, value,
                            {range.min, range.max}, base);
}

}  // namespace kalvo::document
