// The seven clip-core records and `AnyClipCore`, the tagged union a clip owns.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/document/beats.hpp"
#include "src/document/ids.hpp"
#include "support/hash.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {

// The kind of a clip core, in tag order (the variant index of every stored core version).
enum class ClipKind : std::uint8_t { Audio, Stack, Sequence, Choice, Loop, Notes, Timeline };

// How an audio asset is made available.
struct LoadMode {
    struct InMemory {
        bool operator==(const InMemory&) const = default;
    };
    struct Stream {
        std::uint32_t prefetch_ms = 0;  // milliseconds to load ahead
        bool operator==(const Stream&) const = default;
    };
    std::variant<InMemory, Stream> value;
    bool operator==(const LoadMode&) const = default;
};

// The played stretch of an asset in frames: head [head_start, body_start), body [body_start,
// tail_start), tail [tail_start, tail_end); the record reader keeps them in that order.
struct ClipRange {
    std::uint64_t head_start = 0;
    std::uint64_t body_start = 0;
    std::uint64_t tail_start = 0;
    std::uint64_t tail_end = 0;
    bool operator==(const ClipRange&) const = default;
};

struct AudioCore {
    LoadMode load;
    AssetId asset;
    ClipRange range;
    bool operator==(const AudioCore&) const = default;
};

struct StackCore {
    std::vector<InstanceId> layers;  // position = layer index
    bool operator==(const StackCore&) const = default;
};

struct SequenceCore {
    std::vector<InstanceId> stages;  // in playing order
    bool operator==(const SequenceCore&) const = default;
};

struct ChoiceMode {
    // The core input "selection" names the option.
    struct Selection {
        bool operator==(const Selection&) const = default;
    };
    struct Random {
        std::uint64_t seed = 0;
        bool operator==(const Random&) const = default;
    };
    std::variant<Selection, Random> value;
    bool operator==(const ChoiceMode&) const = default;
};

struct ChoiceCore {
    ChoiceMode mode;
    std::vector<InstanceId> options;  // position = option index
    bool operator==(const ChoiceCore&) const = default;
};

enum class LoopRepeat : std::uint8_t { Forever, Count };

struct LoopCore {
    std::optional<InstanceId> child;  // the instance the loop repeats
    LoopRepeat repeat = LoopRepeat::Forever;
    bool operator==(const LoopCore&) const = default;
};

struct Note {
    Beats start;   // relative to the body's start; negative in the head
    Beats length;  // 0 or less ends where it starts
    float pitch = 0.0f;
    float velocity = 0.0f;
    bool operator==(const Note&) const = default;
};

struct NotesCore {
    support::HashMap<support::Uuid, Note> notes;  // by note id, in no particular order
    Beats body_length;                            // never negative
    bool operator==(const NotesCore&) const = default;
};

struct TimelineLane {
    LaneId id;
    std::optional<std::string> name;
    support::HashMap<InstanceId, Beats> items;  // each placed instance's start
    bool operator==(const TimelineLane&) const = default;
};

// Lanes of placed instances. The lane operations keep `lanes`, `instance_lanes` and
// `placements` in step: an instance stands in at most one lane, once.
struct TimelineCore {
    std::vector<LaneId> lane_order;
    support::HashMap<LaneId, TimelineLane> lanes;
    support::HashMap<InstanceId, LaneId> instance_lanes;
    // One entry per placed instance, by start (signed) and then instance id.
    std::set<std::pair<Beats, InstanceId>> placements;
    Beats body_length;
    bool operator==(const TimelineCore&) const = default;
};

struct AnyClipCore {
    std::variant<AudioCore, StackCore, SequenceCore, ChoiceCore, LoopCore, NotesCore, TimelineCore>
        value;

    ClipKind kind() const { return static_cast<ClipKind>(value.index()); }
    bool operator==(const AnyClipCore&) const = default;
};

}  // namespace kalvo::document
