// The timing pass: the walk over clips and instances, the tempo dependence of each clip, the
// reuse of timings under equal keys and the translation of origins between a timing's caller
// and its record.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "src/build/compile_helpers.hpp"
#include "src/build/timing.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/io.hpp"
#include "src/document/target_declaration.hpp"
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

// A set of context keys, one bit per key.
using KeyBits = std::uint32_t;
static_assert(static_cast<unsigned>(ContextKey::Tempo) < 32, "every key has a bit");

KeyBits key_bit(ContextKey key) { return KeyBits{1} << static_cast<unsigned>(key); }

KeyBits key_bits(const std::set<ContextKey>& keys) {
    KeyBits bits = 0;
    for (const ContextKey key : keys) bits |= key_bit(key);
    return bits;
}

std::set<ContextKey> key_set(KeyBits bits) {
    std::set<ContextKey> keys;
    for (; bits != 0; bits &= bits - 1) {
        keys.insert(static_cast<ContextKey>(std::countr_zero(bits)));
    }
    return keys;
}

// What the walk knows of one clip: the keys it depends on, and the lowest position of the clips
// being walked that the walk below it reached.
struct Dependence {
    KeyBits keys = 0;
    std::uint64_t low_mark = no_mark;
};

// An instance of a clip being walked, and the keys of its clip once visited.
struct DependenceChild {
    InstanceId instance;
    const document::Instance* placed;
    KeyBits keys = 0;
};

// A clip being walked. Its instances, by id, are `children[first, end)` of the walk: the frames
// stand in a stack, so the instances of the frame on top end the list.
struct DependenceFrame {
    ClipId clip;
    const document::Clip* data;
    std::uint64_t depth;  // the clip's position on visiting
    std::size_t first;
    std::size_t next;
    std::size_t end;
    Dependence answer;
};

struct DependenceWalk {
    TimingPass& pass;
    support::HashMap<ClipId, std::uint64_t>& positions;  // of the clips on visiting
    std::vector<DependenceFrame> frames;
    std::vector<DependenceChild> children;

    // A settled, missing or visiting clip answers at once; any other gets a frame.
    std::optional<Dependence> start(ClipId clip) {
        if (const auto used = pass.tempo_use.find(clip); used != pass.tempo_use.end()) {
            return Dependence{key_bits(used->second), no_mark};
        }
        const auto found = pass.document->clips.find(clip);
        if (found == pass.document->clips.end()) return Dependence{};
        const std::uint64_t depth = pass.visiting.size();
        if (const auto [position, added] = positions.try_emplace(clip, depth); !added) {
            return Dependence{0, position->second};
        }
        pass.visiting.push_back(clip);
        const std::size_t first = children.size();
        // The first frame's instances in one allocation; deeper frames grow the list as usual.
        if (first == 0) children.reserve(found->second.instances.size());
        for (const auto& [instance, placed] : found->second.instances) {
            children.push_back(DependenceChild{instance, &placed});
        }
        std::sort(children.begin() + static_cast<std::ptrdiff_t>(first), children.end(),
                  [](const auto& a, const auto& b) { return a.instance < b.instance; });
        frames.push_back(DependenceFrame{clip, &found->second, depth, first, first,
                                         children.size(), Dependence{}});
        return std::nullopt;
    }

    // Folds the answer of one instance's clip into its holder's frame.
    void take_child(DependenceFrame& frame, const Dependence& child) {
        DependenceChild& visited = children[frame.next];
        frame.answer.low_mark = std::min(frame.answer.low_mark, child.low_mark);
        if (!is_timeline(*frame.data)) {
            for (KeyBits rest = child.keys; rest != 0; rest &= rest - 1) {
                const auto key = static_cast<ContextKey>(std::countr_zero(rest));
                if (visited.placed->context_values.contains(key)) continue;
                const auto modulation = frame.data->connections.modulations.find(
                    InputPath{InputPath::InstanceContext{visited.instance, key}});
                if (modulation == frame.data->connections.modulations.end() ||
                    !modulation->second.base) {
                    frame.answer.keys |= key_bit(key);
                }
            }
        }
        visited.keys = child.keys;
        frame.next += 1;
    }

    // The keys of the frame's instance `instance`; none for an instance the clip does not hold.
    KeyBits child_keys(const DependenceFrame& frame, InstanceId instance) const {
        const auto begin = children.begin() + static_cast<std::ptrdiff_t>(frame.first);
        const auto end = children.begin() + static_cast<std::ptrdiff_t>(frame.end);
        const auto found =
            std::lower_bound(begin, end, instance,
                             [](const auto& child, InstanceId id) { return child.instance < id; });
        return found != end && found->instance == instance ? found->keys : 0;
    }

    // The clip's own bindings that read the tempo.
    void add_own_tempo_reads(DependenceFrame& frame) const {
        const bool timeline = is_timeline(*frame.data);
        for (const auto& [target, modulation] : frame.data->connections.modulations) {
            auto reads_tempo = [&](const SourceRef& source) {
                if (!std::holds_alternative<SourceRef::Context>(source.value)) return;
                if (const auto* context = std::get_if<InputPath::InstanceContext>(&target.value)) {
                    if (child_keys(frame, context->instance) != 0 && !timeline) {
                        frame.answer.keys |= key_bit(ContextKey::Tempo);
                    }
                } else {
                    frame.answer.keys |= key_bit(ContextKey::Tempo);
                }
            };
            if (modulation.base) reads_tempo(*modulation.base);
            for (const document::ModulationSource& source : modulation.sources) {
                reads_tempo(source.source);
            }
        }
    }
};

}  // namespace

TempoDependence tempo_dependence(TimingPass& pass, ClipId clip_id) {
    DependenceWalk walk{pass, pass.visiting_positions, {}, {}};
    if (auto answer = walk.start(clip_id)) {
        return TempoDependence{key_set(answer->keys), answer->low_mark};
    }
    while (true) {
        DependenceFrame& frame = walk.frames.back();
        if (frame.next < frame.end) {
            if (auto answer = walk.start(walk.children[frame.next].placed->clip)) {
                walk.take_child(frame, *answer);
            }
            continue;
        }
        walk.add_own_tempo_reads(frame);
        pass.visiting.pop_back();
        walk.positions.erase(frame.clip);
        const Dependence done = frame.answer;
        if (done.low_mark >= frame.depth) {
            pass.tempo_use.insert_or_assign(frame.clip, key_set(done.keys));
        }
        walk.children.resize(frame.first);
        walk.frames.pop_back();
        if (walk.frames.empty()) return TempoDependence{key_set(done.keys), done.low_mark};
        walk.take_child(walk.frames.back(), done);
    }
}

namespace {

// ---- Keys and origins ----


bool is_fixed(const ValueOrigin& origin) {
    return std::holds_alternative<ValueOrigin::Fixed>(origin.value);
}

// Hashes an origin from what `origin_eq` compares, so that equal origins hash alike.
struct OriginHash {
    std::size_t operator()(const ValueOrigin& origin) const {
        support::SipHasher h(support::process_sip_key());
        support::hash_append(h, static_cast<std::uint8_t>(origin.value.index()));
        std::visit(
            [&h](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, ValueOrigin::Fixed>) {
                    support::hash_append(h, bits(o.value));
                } else if constexpr (std::is_same_v<T, ValueOrigin::RootInput>) {
                    hash_append(h, o.clip);
                    hash_append(h, o.input);
                } else if constexpr (std::is_same_v<T, ValueOrigin::RootTempo>) {
                    hash_append(h, o.clip);
                } else {
                    hash_append(h, o.target);
                    hash_append(h, o.clip);
                    support::hash_append(h, o.serial);
                }
            },
            origin.value);
        return h.finish();
    }
};

struct OriginEqual {
    bool operator()(const ValueOrigin& a, const ValueOrigin& b) const { return origin_eq(a, b); }
};

// The place of each origin in a list of origins or of origin pairs: its first place there.
using OriginPlaces = std::unordered_map<ValueOrigin, std::size_t, OriginHash, OriginEqual>;

// The position of `origin` among `origins` (whose places `places` holds), appended when new.
std::uint64_t origin_position(std::vector<ValueOrigin>& origins, OriginPlaces& places,
                              const ValueOrigin& origin) {
    const auto [place, added] = places.try_emplace(origin, origins.size());
    if (added) origins.push_back(origin);
    return place->second;
}

InputKey input_key(const ValueRange& range, std::vector<ValueOrigin>& origins,
                   OriginPlaces& places) {
    if (const auto* on_off = std::get_if<ValueRange::OnOff>(&range.value)) {
        return InputKey{2, static_cast<std::uint64_t>(on_off->state), 0.0, 0.0};
    }
    const auto& number = std::get<ValueRange::Number>(range.value);
    if (const auto* fixed = std::get_if<ValueOrigin::Fixed>(&number.origin.value)) {
        return InputKey{0, bits(fixed->value), number.min, number.max};
    }
    return InputKey{1, origin_position(origins, places, number.origin), number.min, number.max};
}

const ValueRange& input_range(const TimingContext& context, ClipInputId input) {
    const auto found = context.inputs.find(input);
    if (found == context.inputs.end()) no_entry();
    return found->second;
}

// Renames origins: `from[i]` as `to[i]` (the first i), then through a list of pairs (the first
// pair of a caller), growing it with every origin met first: a `Bound` origin without a pair gets
// a serial of its own, any other stays itself. Once it has renamed an origin, the list grows
// through the translation alone.
struct Translation {
    TimingPass& pass;
    std::vector<OriginPair>& pairs;
    std::span<const ValueOrigin> from = {};
    std::span<const ValueOrigin> to = {};
    // The places of `from` and of the pairs' callers, made on the first renaming.
    std::optional<OriginPlaces> from_places = {};
    std::optional<OriginPlaces> pair_places = {};

    ValueOrigin origin(const ValueOrigin& o) {
        if (!from_places) {
            from_places.emplace();
            for (std::size_t i = 0; i < from.size(); ++i) from_places->try_emplace(from[i], i);
            pair_places.emplace();
            for (std::size_t i = 0; i < pairs.size(); ++i)
                pair_places->try_emplace(pairs[i].caller, i);
        }
        if (const auto found = from_places->find(o); found != from_places->end())
            return to[found->second];
        if (const auto found = pair_places->find(o); found != pair_places->end())
            return pairs[found->second].recorded;
        ValueOrigin result = o;
        if (auto* bound = std::get_if<ValueOrigin::Bound>(&result.value)) {
            bound->serial = pass.next_serial;
            pass.next_serial += 1;  // wraps on 32 bits
        }
        pairs.push_back(OriginPair{o, result});
        pair_places->try_emplace(o, pairs.size() - 1);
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

    // A timed child's origin map (its caller side) and then its extent's clocks, in place.
    void child(ChildTiming& c) {
        auto* timed = std::get_if<ClipTiming>(&c.value);
        if (timed == nullptr) return;
        for (OriginPair& pair : timed->origin_map) pair.caller = origin(pair.caller);
        timed->extent = extent(timed->extent);
    }
};

// The timing stored under an equal key, told in the origins of this key.
ClipTiming reuse(TimingPass& pass, const MemoEntry& entry,
                 const std::vector<ValueOrigin>& origins) {
    const std::size_t shared = std::min(entry.origins.size(), origins.size());
    std::vector<OriginPair> met;  // the origins of neither key
    Translation translate{pass, met, std::span(entry.origins).first(shared),
                          std::span(origins).first(shared)};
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
    OriginPlaces origin_places;
    key.inputs.reserve(clip.input_order.size() + (reads_tempo ? 1 : 0));
    for (const ClipInputId input : clip.input_order) {
        key.inputs.push_back(input_key(input_range(context, input), origins, origin_places));
    }
    if (reads_tempo) key.inputs.push_back(input_key(context.clock, origins, origin_places));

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

    // The instances as the core first names them, each once.
    std::vector<InstanceId> instance_ids = document::core_instance_ids(clip.core);
    std::size_t distinct = 0;
    std::map<InstanceId, ChildTiming> children;
    for (std::size_t i = 0; i < instance_ids.size(); ++i) {
        const InstanceId instance = instance_ids[i];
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
        instance_ids[distinct++] = instance;
    }
    instance_ids.resize(distinct);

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
    OriginPlaces callers;  // of `origin_map`
    // Appends the pair unless its caller has one already.
    auto add_caller = [&](const ValueOrigin& caller, ValueOrigin recorded) {
        if (!callers.try_emplace(caller, origin_map.size()).second) return;
        origin_map.push_back(OriginPair{caller, std::move(recorded)});
    };
    for (const ClipInputId input : clip.input_order) {
        const auto* number = std::get_if<ValueRange::Number>(&input_range(context, input).value);
        if (number == nullptr || is_fixed(number->origin)) continue;
        add_caller(number->origin, ValueOrigin{ValueOrigin::RootInput{clip_id, input}});
    }
    if (reads_tempo) {
        const auto* number = std::get_if<ValueRange::Number>(&context.clock.value);
        if (number != nullptr && !is_fixed(number->origin))
            add_caller(number->origin, ValueOrigin{ValueOrigin::RootTempo{clip_id}});
    }
    Translation translate{pass, origin_map};
    TimingRecord record;
    record.extent = translate.extent(extent);
    record.clock = translate.own_clock(own_clock);
    // The children's timings, no longer needed in the caller's origins, become the record's.
    for (const InstanceId instance : instance_ids) {
        const auto child = children.find(instance);
        if (child == children.end()) support::fatal("a clip's instances are each timed or unknown");
        translate.child(child->second);
    }
    record.children = std::move(children);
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
    // The clips with their data, so that none is looked up again.
    std::vector<std::pair<ClipId, const document::Clip*>> clips;
    clips.reserve(document.clips.size());
    for (const auto& [id, clip] : document.clips) clips.emplace_back(id, &clip);
    std::sort(clips.begin(), clips.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    const document::ClipLookups lookups(document);
    TimingPass pass;
    pass.document = &document;
    pass.lookups = &lookups;
    pass.exclusions = &exclusions;
    // Every clip is timed at least once: room for a record of each from the start.
    pass.records.reserve(clips.size());
    pass.memo.reserve(clips.size());
    pass.tempo_use.reserve(clips.size());
    TimingPassOutput out;
    for (const auto& entry : clips) {
        const ClipId id = entry.first;
        if (unwalkable_fault(exclusions, id) != nullptr) continue;
        const document::Clip& clip = *entry.second;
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
