// The timing pass: the walk over clips and instances, the tempo dependence of each clip, the
// reuse of timings under equal keys and the translation of origins between a timing's caller
// and its record.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "src/build/timing.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/io.hpp"
#include "support/debug.hpp"
#include "support/fatal.hpp"

namespace kalvo::build {

namespace {

constexpr std::uint64_t no_mark = std::numeric_limits<std::uint64_t>::max();

// Notes and timeline clips keep their own clock within these beats per minute.
constexpr double own_bpm_min = 20.0;
constexpr double own_bpm_max = 999.0;

[[noreturn]] void no_entry() { support::fatal("no entry found for key"); }

template <typename T>
[[noreturn]] void stop_with(const char* message, const T& value) {
    support::fatal("{}: {}", message, support::debug_text(value));
}

bool is_timeline(const document::Clip& clip) {
    return clip.core.kind() == document::ClipKind::Timeline;
}

// The faults that keep a clip's timing from being walked at all: its instances cannot be
// followed (a cycle, a missing clip, a chain too deep), or its core names an input it does not
// declare (a choice with too many options).
const ClipFault* unwalkable_fault(const Exclusions& exclusions, ClipId clip) {
    const auto found = exclusions.find(clip);
    if (found == exclusions.end()) return nullptr;
    const auto* faulted = std::get_if<ClipExclusion::Faulted>(&found->second.value);
    if (faulted == nullptr) return nullptr;
    const auto& fault = faulted->fault.value;
    if (std::holds_alternative<ClipFault::DependencyCycle>(fault) ||
        std::holds_alternative<ClipFault::DanglingInstanceRef>(fault) ||
        std::holds_alternative<ClipFault::InstanceChainTooDeep>(fault) ||
        std::holds_alternative<ClipFault::TooManyChoiceOptions>(fault)) {
        return &faulted->fault;
    }
    return nullptr;
}

// ---- Tempo dependence ----

struct DependenceFrame {
    ClipId clip;
    const document::Clip* data;
    std::uint64_t depth;  // the clip's position on visiting
    std::vector<std::pair<InstanceId, const document::Instance*>> instances;  // by id
    std::size_t next = 0;
    std::set<ContextKey> keys;
    std::uint64_t low_mark = no_mark;
    std::map<InstanceId, std::set<ContextKey>> child_keys;
};

// Folds the answer of one instance's clip into its holder's frame.
void take_child(DependenceFrame& frame, const TempoDependence& child) {
    const auto& [instance, placed] = frame.instances[frame.next];
    frame.low_mark = std::min(frame.low_mark, child.low_mark);
    if (!is_timeline(*frame.data)) {
        for (const ContextKey key : child.keys) {
            if (placed->context_values.contains(key)) continue;
            const auto modulation = frame.data->connections.modulations.find(
                InputPath{InputPath::InstanceContext{instance, key}});
            if (modulation != frame.data->connections.modulations.end()) {
                if (!modulation->second.base) frame.keys.insert(key);
            } else {
                frame.keys.insert(key);
            }
        }
    }
    frame.child_keys.insert_or_assign(instance, child.keys);
    frame.next += 1;
}

// The clip's own bindings that read the tempo.
void add_own_tempo_reads(DependenceFrame& frame) {
    const bool timeline = is_timeline(*frame.data);
    for (const auto& [target, modulation] : frame.data->connections.modulations) {
        auto reads_tempo = [&](const SourceRef& source) {
            if (!std::holds_alternative<SourceRef::Context>(source.value)) return;
            if (const auto* context = std::get_if<InputPath::InstanceContext>(&target.value)) {
                const auto child = frame.child_keys.find(context->instance);
                if (child != frame.child_keys.end() && !child->second.empty() && !timeline) {
                    frame.keys.insert(ContextKey::Tempo);
                }
            } else {
                frame.keys.insert(ContextKey::Tempo);
            }
        };
        if (modulation.base) reads_tempo(*modulation.base);
        for (const document::ModulationSource& source : modulation.sources) {
            reads_tempo(source.source);
        }
    }
}

}  // namespace

TempoDependence tempo_dependence(TimingPass& pass, ClipId clip_id) {
    // The positions of the clips on visiting, for the lookups of cycles.
    support::HashMap<ClipId, std::uint64_t> positions;
    std::vector<DependenceFrame> frames;

    // A settled, missing or visiting clip answers at once; any other gets a frame.
    auto start = [&](ClipId clip) -> std::optional<TempoDependence> {
        if (const auto used = pass.tempo_use.find(clip); used != pass.tempo_use.end()) {
            return TempoDependence{used->second, no_mark};
        }
        const auto found = pass.document->clips.find(clip);
        if (found == pass.document->clips.end()) return TempoDependence{{}, no_mark};
        if (const auto position = positions.find(clip); position != positions.end()) {
            return TempoDependence{{}, position->second};
        }
        DependenceFrame frame{clip, &found->second, pass.visiting.size(), {}, 0, {}, no_mark, {}};
        frame.instances.reserve(found->second.instances.size());
        for (const auto& [instance, placed] : found->second.instances) {
            frame.instances.emplace_back(instance, &placed);
        }
        std::sort(frame.instances.begin(), frame.instances.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        positions.emplace(clip, pass.visiting.size());
        pass.visiting.push_back(clip);
        frames.push_back(std::move(frame));
        return std::nullopt;
    };

    if (auto answer = start(clip_id)) return *answer;
    while (true) {
        DependenceFrame& frame = frames.back();
        if (frame.next < frame.instances.size()) {
            if (auto answer = start(frame.instances[frame.next].second->clip)) {
                take_child(frame, *answer);
            }
            continue;
        }
        add_own_tempo_reads(frame);
        pass.visiting.pop_back();
        positions.erase(frame.clip);
        TempoDependence done{std::move(frame.keys), frame.low_mark};
        if (done.low_mark >= frame.depth) pass.tempo_use.insert_or_assign(frame.clip, done.keys);
        frames.pop_back();
        if (frames.empty()) return done;
        take_child(frames.back(), done);
    }
}

namespace {

// ---- Keys and origins ----

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

bool is_fixed(const ValueOrigin& origin) {
    return std::holds_alternative<ValueOrigin::Fixed>(origin.value);
}

// The position of `origin` among `origins`, appended when new.
std::uint64_t origin_position(std::vector<ValueOrigin>& origins, const ValueOrigin& origin) {
    for (std::size_t i = 0; i < origins.size(); ++i) {
        if (origin_eq(origins[i], origin)) return i;
    }
    origins.push_back(origin);
    return origins.size() - 1;
}

InputKey input_key(const ValueRange& range, std::vector<ValueOrigin>& origins) {
    if (const auto* on_off = std::get_if<ValueRange::OnOff>(&range.value)) {
        return InputKey{2, static_cast<std::uint64_t>(on_off->state), 0.0, 0.0};
    }
    const auto& number = std::get<ValueRange::Number>(range.value);
    if (const auto* fixed = std::get_if<ValueOrigin::Fixed>(&number.origin.value)) {
        return InputKey{0, bits(fixed->value), number.min, number.max};
    }
    return InputKey{1, origin_position(origins, number.origin), number.min, number.max};
}

const ValueRange& input_range(const TimingContext& context, ClipInputId input) {
    const auto found = context.inputs.find(input);
    if (found == context.inputs.end()) no_entry();
    return found->second;
}

// Renames origins through a list of pairs, growing it with every origin met first: a `Bound`
// origin without a pair gets a serial of its own, any other stays itself.
struct Translation {
    TimingPass& pass;
    std::vector<OriginPair>& pairs;

    ValueOrigin origin(const ValueOrigin& o) {
        for (const OriginPair& pair : pairs) {
            if (origin_eq(pair.caller, o)) return pair.recorded;
        }
        ValueOrigin result = o;
        if (auto* bound = std::get_if<ValueOrigin::Bound>(&result.value)) {
            bound->serial = pass.next_serial;
            pass.next_serial += 1;  // wraps on 32 bits
        }
        pairs.push_back(OriginPair{o, result});
        return result;
    }

    Span span(Span s) {
        if (s.clock) s.clock->origin = origin(s.clock->origin);
        return s;
    }

    // The head, body and tail clocks, in that order.
    Extent extent(const Extent& e) {
        const auto* k = std::get_if<KnownExtent>(&e.value);
        if (k == nullptr) return e;
        Span head = span(k->head);
        Span body = span(k->body);
        Span tail = span(k->tail);
        return Extent{KnownExtent{std::move(head), std::move(body), std::move(tail)}};
    }

    OwnClock own_clock(OwnClock c) {
        if (auto* clock = std::get_if<Clock>(&c.value)) clock->origin = origin(clock->origin);
        return c;
    }

    // A timed child's origin map (its caller side) and then its extent's clocks.
    ChildTiming child(const ChildTiming& c) {
        const auto* timed = std::get_if<ClipTiming>(&c.value);
        if (timed == nullptr) return c;
        ClipTiming out;
        out.origin_map.reserve(timed->origin_map.size());
        for (const OriginPair& pair : timed->origin_map) {
            ValueOrigin caller = origin(pair.caller);
            out.origin_map.push_back(OriginPair{std::move(caller), pair.recorded});
        }
        out.extent = extent(timed->extent);
        out.record = timed->record;
        return ChildTiming{std::move(out)};
    }
};

// The timing stored under an equal key, told in the origins of this key.
ClipTiming reuse(TimingPass& pass, const MemoEntry& entry,
                 const std::vector<ValueOrigin>& origins) {
    std::vector<OriginPair> table;
    const std::size_t shared = std::min(entry.origins.size(), origins.size());
    table.reserve(shared);
    for (std::size_t i = 0; i < shared; ++i) table.push_back({entry.origins[i], origins[i]});
    Translation translate{pass, table};
    ClipTiming out;
    out.origin_map.reserve(entry.origin_map.size());
    for (const OriginPair& pair : entry.origin_map) {
        ValueOrigin caller = translate.origin(pair.caller);
        out.origin_map.push_back(OriginPair{std::move(caller), pair.recorded});
    }
    out.extent = translate.extent(entry.extent);
    out.record = entry.record;
    return out;
}

// The clip's own clock from its "bpm", each bound kept within 20 to 999 beats per minute.
OwnClock own_clock_of(TimingPass& pass, ClipId clip_id, const document::Clip& clip,
                      const TimingContext& context, const FaultyTargets& faulty, bool left_out) {
    const auto kind = clip.core.kind();
    if (kind != document::ClipKind::Notes && kind != document::ClipKind::Timeline) {
        return OwnClock{OwnClock::None{}};
    }
    auto bpm = numeric_input_value(pass, clip_id, clip, context,
                                   document::CoreInputId::literal("bpm"), faulty);
    if (!bpm) {
        UnknownExtent unknown{clip_id, std::move(bpm.error())};
        if (!left_out) stop_with("the build leaves out a clip with an unresolved binding", unknown);
        return OwnClock{OwnClock::Unknown{std::move(unknown)}};
    }
    const auto* number = std::get_if<ValueRange::Number>(&bpm->value);
    if (number == nullptr) {
        support::fatal("internal error: entered unreachable code: a tempo is a decimal input");
    }
    auto clamp = [](double x) { return std::min(own_bpm_max, std::max(own_bpm_min, x)); };
    return OwnClock{Clock{number->origin, clamp(number->min), clamp(number->max)}};
}

}  // namespace

ClipTiming compute_timings(TimingPass& pass, ClipId clip_id, const document::Clip& clip,
                           const TimingContext& context) {
    const auto used = pass.tempo_use.find(clip_id);
    const bool reads_tempo = used != pass.tempo_use.end()
                                 ? !used->second.empty()
                                 : !tempo_dependence(pass, clip_id).keys.empty();

    TimingKey key{clip_id, {}};
    std::vector<ValueOrigin> origins;
    key.inputs.reserve(clip.input_order.size() + 1);
    for (const ClipInputId input : clip.input_order) {
        key.inputs.push_back(input_key(input_range(context, input), origins));
    }
    if (reads_tempo) key.inputs.push_back(input_key(context.clock, origins));

    if (const auto hit = pass.memo.find(key); hit != pass.memo.end()) {
        return reuse(pass, hit->second, origins);
    }

    const bool left_out = pass.exclusions->contains(clip_id);
    FaultyTargets faulty;
    std::map<InstanceId, ClipFault> faulty_instances;
    if (left_out) {
        for (const BindingFault& fault : clip_binding_faults(clip, *pass.document)) {
            faulty.emplace(fault.target, fault.fault);
            if (const auto* input = std::get_if<InputPath::InstanceInput>(&fault.target.value)) {
                faulty_instances.emplace(input->instance, fault.fault);
            } else if (const auto* context_path =
                           std::get_if<InputPath::InstanceContext>(&fault.target.value)) {
                faulty_instances.emplace(context_path->instance, fault.fault);
            }
        }
    }

    const OwnClock own_clock = own_clock_of(pass, clip_id, clip, context, faulty, left_out);
    ValueRange child_clock = context.clock;
    if (is_timeline(clip)) {
        if (const auto* clock = std::get_if<Clock>(&own_clock.value)) {
            child_clock = ValueRange{ValueRange::Number{clock->origin, clock->bpm_min,
                                                        clock->bpm_max}};
        } else if (!left_out) {
            support::fatal("a clip that provides Tempo keeps a clock");
        }
    }

    const std::vector<InstanceId> instance_ids = document::core_instance_ids(clip.core);
    std::map<InstanceId, ChildTiming> children;
    for (const InstanceId instance : instance_ids) {
        if (children.contains(instance)) continue;  // a core naming one instance twice
        const auto placed = clip.instances.find(instance);
        if (placed == clip.instances.end()) no_entry();
        std::optional<ChildTiming> timing;
        if (left_out) {
            const auto* clock = std::get_if<OwnClock::Unknown>(&own_clock.value);
            if (const ClipFault* fault = unwalkable_fault(*pass.exclusions, placed->second.clip)) {
                timing = ChildTiming{UnknownExtent{placed->second.clip, *fault}};
            } else if (const auto found = faulty_instances.find(instance);
                       found != faulty_instances.end()) {
                timing = ChildTiming{UnknownExtent{clip_id, found->second}};
            } else if (is_timeline(clip) && clock != nullptr) {
                timing = ChildTiming{clock->unknown};
            }
        }
        if (!timing) {
            auto timed = time_instance(pass, clip_id, clip, context, child_clock, instance);
            if (timed) {
                timing = ChildTiming{std::move(*timed)};
            } else if (left_out) {
                timing = ChildTiming{UnknownExtent{clip_id, std::move(timed.error())}};
            } else {
                stop_with("the build leaves out a clip with a binding it can't resolve",
                          timed.error());
            }
        }
        children.emplace(instance, std::move(*timing));
    }

    Extent extent = time_clip_core(pass, clip_id, clip, context, children, own_clock, faulty);
    if (!left_out) {
        if (const auto* unknown = std::get_if<UnknownExtent>(&extent.value)) {
            stop_with("the build leaves out a clip with an unregistered asset or an unresolved "
                      "binding",
                      *unknown);
        }
    }

    // The map from the caller's origins to the record's: the inputs as the clip's own, the tempo
    // as its received tempo, then every origin met while translating.
    std::vector<OriginPair> origin_map;
    auto is_caller = [&origin_map](const ValueOrigin& origin) {
        return std::any_of(origin_map.begin(), origin_map.end(), [&](const OriginPair& pair) {
            return origin_eq(pair.caller, origin);
        });
    };
    for (const ClipInputId input : clip.input_order) {
        const auto* number = std::get_if<ValueRange::Number>(&input_range(context, input).value);
        if (number == nullptr || is_fixed(number->origin) || is_caller(number->origin)) continue;
        origin_map.push_back(
            OriginPair{number->origin, ValueOrigin{ValueOrigin::RootInput{clip_id, input}}});
    }
    if (reads_tempo) {
        const auto* number = std::get_if<ValueRange::Number>(&context.clock.value);
        if (number != nullptr && !is_fixed(number->origin) && !is_caller(number->origin)) {
            origin_map.push_back(
                OriginPair{number->origin, ValueOrigin{ValueOrigin::RootTempo{clip_id}}});
        }
    }
    Translation translate{pass, origin_map};
    TimingRecord record;
    record.extent = translate.extent(extent);
    record.clock = translate.own_clock(own_clock);
    for (const InstanceId instance : instance_ids) {
        if (record.children.contains(instance)) continue;
        const auto child = children.find(instance);
        if (child == children.end()) support::fatal("a clip's instances are each timed or unknown");
        record.children.emplace(instance, translate.child(child->second));
    }
    if (pass.records.size() >= pass.record_limit) support::fatal("a document's timings fit a u32");
    const auto id = static_cast<std::uint32_t>(pass.records.size());
    pass.records.push_back(std::move(record));

    pass.memo.insert_or_assign(std::move(key), MemoEntry{std::move(origins), origin_map, extent, id});
    return ClipTiming{std::move(origin_map), std::move(extent), id};
}

std::expected<ClipTiming, ClipFault> time_instance(TimingPass& pass, ClipId parent_id,
                                                   const document::Clip& parent,
                                                   const TimingContext& parent_context,
                                                   const ValueRange& child_clock,
                                                   InstanceId instance) {
    const auto placed = parent.instances.find(instance);
    if (placed == parent.instances.end()) no_entry();
    const document::Instance& played = placed->second;
    const auto found = pass.document->clips.find(played.clip);
    if (found == pass.document->clips.end()) support::fatal("a clip's children are in the document");
    const document::Clip& child = found->second;

    TimingContext context{{}, ValueRange{ValueRange::OnOff{SwitchState::Off}}};
    for (const ClipInputId input : child.input_order) {
        const auto declared = child.inputs.find(input);
        if (declared == child.inputs.end()) no_entry();
        const InputBinding binding =
            instance_input_binding(parent, instance, played.input_values, input,
                                   document::input_decl_from_stored(declared->second));
        auto range = binding_value_range(pass, parent_id, parent, parent_context.inputs,
                                         parent_context.clock, binding,
                                         InputPath{InputPath::InstanceInput{instance, input}});
        if (!range) return std::unexpected(std::move(range.error()));
        context.inputs.insert_or_assign(input, std::move(*range));
    }
    const InputBinding tempo = instance_tempo_binding(parent, instance, played.context_values);
    auto clock = binding_value_range(pass, parent_id, parent, parent_context.inputs, child_clock,
                                     tempo, InputPath{InputPath::InstanceContext{instance}});
    if (!clock) return std::unexpected(std::move(clock.error()));
    context.clock = std::move(*clock);
    return compute_timings(pass, played.clip, child, context);
}

TimingPassOutput run_timing_pass(const Document& document, const Exclusions& exclusions,
                                 float tempo) {
    std::vector<ClipId> clips;
    clips.reserve(document.clips.size());
    for (const auto& [id, clip] : document.clips) clips.push_back(id);
    std::sort(clips.begin(), clips.end());

    TimingPass pass;
    pass.document = &document;
    pass.exclusions = &exclusions;
    TimingPassOutput out;
    for (const ClipId id : clips) {
        if (unwalkable_fault(exclusions, id) != nullptr) continue;
        const document::Clip& clip = document.clips.at(id);
        TimingContext context{{}, ValueRange{ValueRange::Number{
                                      ValueOrigin{ValueOrigin::RootTempo{id}},
                                      static_cast<double>(tempo), static_cast<double>(tempo)}}};
        for (const auto& [input, declared] : clip.inputs) {
            ValueRange range = std::visit(
                [&](const auto& kind) -> ValueRange {
                    using T = std::decay_t<decltype(kind)>;
                    if constexpr (std::is_same_v<T, document::ClipInput::Bool>) {
                        return ValueRange{ValueRange::OnOff{kind.default_value ? SwitchState::On
                                                                              : SwitchState::Off}};
                    } else {
                        const double value = static_cast<double>(kind.default_value);
                        return ValueRange{ValueRange::Number{
                            ValueOrigin{ValueOrigin::RootInput{id, input}}, value, value}};
                    }
                },
                declared.kind);
            context.inputs.insert_or_assign(input, std::move(range));
        }
        // The clips come in ascending order: each timing goes at the end of the map.
        out.clip_timings.emplace_hint(out.clip_timings.end(), id,
                                      compute_timings(pass, id, clip, context).record);
    }
    out.records = std::move(pass.records);
    return out;
}

}  // namespace kalvo::build
