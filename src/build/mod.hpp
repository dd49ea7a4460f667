// Which clips a build compiles, and why each of the others is left out: the exclusion analysis
// over the dependency graph (cycles, instances of missing clips, instance chains too deep, voices
// holding too many states), the checks each clip passes just before it is compiled, and the
// faults of its bindings. Also the registry that numbers the live parameters of every build a
// build context runs.
//
// A clip that cannot be built never fails the build: it gets one `ClipExclusion`, and so does
// every clip that holds an instance of it. Nothing here depends on the iteration order of a hash
// map: every list is sorted or follows the graph's own orders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "src/document/dependency.hpp"
#include "src/document/document.hpp"
#include "src/document/faults.hpp"
#include "src/document/paths.hpp"
#include "support/hash.hpp"

namespace kalvo::build {

using document::ClipFault;
using document::ClipId;
using document::Document;

// Why a clip is left out of a build.
struct ClipExclusion {
    // The clip itself cannot be built; the first fault found.
    struct Faulted {
        ClipFault fault;
        bool operator==(const Faulted&) const = default;
    };
    // The clip holds instances, directly or through other clips, of these faulted clips;
    // ascending, without repeats.
    struct BlockedBy {
        std::vector<ClipId> clips;
        bool operator==(const BlockedBy&) const = default;
    };
    std::variant<Faulted, BlockedBy> value;
    bool operator==(const ClipExclusion&) const = default;
};

// Faulted(DependencyCycle) or BlockedBy([ClipId(…), …]).
void debug_fmt(support::DebugFormatter& f, const ClipExclusion& exclusion);

// One entry per left-out clip, in ascending clip id.
using Exclusions = std::map<ClipId, ClipExclusion>;

// A fault of one of a clip's bindings, with the target it is about.
struct BindingFault {
    document::InputPath target;
    ClipFault fault;
    bool operator==(const BindingFault&) const = default;
};

struct ExclusionAnalysis {
    Exclusions exclusions;  // the excluded clips and the clips they block
    std::vector<ClipId> order;  // every other clip, each after the clips it holds instances of
};

// The excluded clips (on a cycle: DependencyCycle, also when they dangle; holding an instance of
// a missing clip: DanglingInstanceRef naming the smallest such instance; heading a chain of
// instances deeper than `max_instance_chain_depth`: InstanceChainTooDeep; else with a voice of
// more than `max_voice_states` states: VoiceStateTooLarge with the count), every clip that
// depends on one (BlockedBy the excluded clips it reaches), and the compile order of the rest.
ExclusionAnalysis analyse_exclusions(const Document& document,
                                     const document::DependencyGraph& graph);

// The faulted clips that the instances of `clip` play, directly or through blocked clips:
// ascending, without repeats; empty when nothing the clip plays is left out.
std::vector<ClipId> blocked_by(const document::Clip& clip, const Exclusions& exclusions);

// For an audio clip: MissingAsset when its asset is not registered or registers a sample rate of
// 0, ClipRangePastAssetEnd when its range ends past the asset's last frame. None otherwise.
std::optional<ClipFault> check_audio_asset(const document::Clip& clip, const Document& document);

// The faults of the clip's bindings: its source type mismatches, then its mapping shape
// mismatches, then its stored values of the wrong kind; each list sorted by target, then source,
// then role, keeping the walk's order among equals.
std::vector<BindingFault> clip_binding_faults(const document::Clip& clip,
                                              const Document& document);

// The checks a clip of the compile order passes just before it is compiled, first finding first:
// a child left out earlier in the build (BlockedBy), the checks of its kind (an audio clip's
// asset; a choice in selection mode with too many options: TooManyChoiceOptions), the first
// binding fault.
std::optional<ClipExclusion> pre_compile_check(const document::Clip& clip,
                                               const Document& document,
                                               const Exclusions& exclusions);

// The order of sources: kind first, then the id's bytes; two `Context` sources are equal.
std::strong_ordering cmp_source_ref(const document::SourceRef& a, const document::SourceRef& b);

// The keys of the live parameter registry's first two maps.
struct DeviceSlotKey {
    ClipId clip;
    document::DeviceParamPath param;
};
struct ModulatorSlotKey {
    ClipId clip;
    document::ModulatorId modulator;
    document::ModulatorParamId param;
};
bool operator==(const DeviceSlotKey& a, const DeviceSlotKey& b);
bool operator==(const ModulatorSlotKey& a, const ModulatorSlotKey& b);
void hash_append(support::SipHasher& h, const DeviceSlotKey& key);
void hash_append(support::SipHasher& h, const ModulatorSlotKey& key);

// Numbers every live value of the builds of one build context: device parameters, modulator
// parameters and modulation depths, each keyed with the clip it belongs to. A key seen first gets
// the next number of one counter shared by the three maps; it keeps its number for as long as
// the registry lives, so a rebuild gives every live value the slot it had.
class LiveParamRegistry {
public:
    std::uint64_t device_param_slot(ClipId clip, const document::DeviceParamPath& param);
    std::uint64_t modulator_param_slot(ClipId clip, document::ModulatorId modulator,
                                       const document::ModulatorParamId& param);
    std::uint64_t depth_slot(ClipId clip, const document::InputPath& target,
                             const document::SourceRef& source);

    // The number the next new key gets.
    std::uint64_t next_slot() const { return next_; }

private:
    // The slot in `map` under `key`, given the next number when the key is new.
    template <typename Map, typename Key>
    std::uint64_t slot_of(Map& map, Key key);

    support::HashMap<DeviceSlotKey, std::uint64_t> device_params_;
    support::HashMap<ModulatorSlotKey, std::uint64_t> modulator_params_;
    support::HashMap<document::PathKey, std::uint64_t> depths_;
    std::uint64_t next_ = 0;
};

}  // namespace kalvo::build
