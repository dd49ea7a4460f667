// Lookups of what a clip's references name: the declaration and stored value of a target, whether
// a source exists and what it gives, what a clip output is, what type a channel source delivers,
// and every value a clip stores with its declaration. They read the document and change
// nothing; a reference to anything missing gives none, false or a miss.
//
// Some of what they look up by id lies in a list: a step in its channel's steps, an output among
// the mixer's outputs, the "enabled:" input of a stack layer or the "weight:" input of a choice
// option. `ClipLookups` finds each through an index of the clip, so that a walk over many targets
// is linear in the clip's size; the free functions below serve single lookups.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "src/document/clip/io.hpp"
#include "src/document/document.hpp"
#include "src/document/paths.hpp"
#include "src/document/walks.hpp"

namespace kalvo::document {

// The tempo context of an instance: Decimal "Tempo", 20 to 999, default 20, without a depth
// bound.
InputDecl tempo_declaration();

// The declaration of a value target of `clip` (a clip of `document`): what the clip's core
// declares for a core input; what the clip an instance plays declares for an instance input; the
// tempo of an instance of the clip.
std::optional<InputDecl> target_declaration(const Document& document, const Clip& clip,
                                            const ValueTarget& target);

// What a target declares: a name, a range (whole-number bounds as floats), the value stored at
// the target, and the kind of value it takes.
struct TargetDecl {
    struct Range {
        std::optional<float> lower;
        std::optional<float> upper;
        bool operator==(const Range&) const = default;
    };
    std::string name;
    std::optional<Range> range;  // none for on/off targets and modulator parameters
    std::optional<DocumentValue> stored;
    ValueKind kind = ValueKind::Bool;
    bool operator==(const TargetDecl&) const = default;
};

// The declaration of any target of `clip`: core inputs, instance inputs and instance tempos as
// `target_declaration` finds them; a parameter of a device step of the clip's mixer that its
// device declares; "bipolar" of a modulator, or "frequency" of an LFO.
std::optional<TargetDecl> input_path_declaration(const Document& document, const Clip& clip,
                                                 const InputPath& target);

// Whether the source exists: an input the clip declares, a modulator it has, or the tempo.
bool source_resolves(const Clip& clip, const SourceRef& source);

// The kind of value the source gives: its input's kind, Decimal for a modulator and the tempo.
std::optional<ValueKind> source_value_kind(const Clip& clip, const SourceRef& source);

// The output named by the id of a channel that the mixer lists among its outputs (the id text in
// any form that parses as a UUID): the channel's name ("Output" without one) and the type that
// leaves it.
std::optional<OutputDecl> mixer_output_declaration(const Clip& clip, const OutputId& id);

// Why a channel source delivers no type; the values are the outcome codes that follow the three
// data types.
enum class ChannelSourceMiss : std::uint8_t {
    MissingClip = 3,        // the instance's clip is not in the document
    UnregisteredAsset = 4,  // the audio clip's asset is not registered
    NotFound = 5,
};

// The type a source of a channel connection delivers: an output of the clip an instance plays,
// or the "output" of the clip's own audio or notes core.
std::expected<DataType, ChannelSourceMiss> channel_source_type(const Clip& clip,
                                                               const Document& document,
                                                               const AssetRegistry& assets,
                                                               const OutputPath& source);

// A value the clip stores at a target, with the target's declaration.
struct StoredValueItem {
    ValueTarget owner;
    DocumentValue stored;
    InputDecl declaration;
    bool operator==(const StoredValueItem&) const = default;
};

// Every value the clip stores, in this order: core input values in the order of the core's
// inputs, then each instance's input values (instances and values in map order), then each
// instance's stored tempo. A value whose target has no declaration, or a modulation with a base
// (which replaces the value), is passed over.
std::vector<StoredValueItem> walk_stored_values(const Clip& clip, const Document& document);

// The stored values whose kind is not their declaration's (Integer against Decimal too).
std::vector<StoredValueItem> stored_kind_mismatches(const Clip& clip, const Document& document);

// The lookups above for walks over many targets of one document's clips. Each clip's index (its
// steps by channel and step id, the first of an id in a channel; its outputs; its core inputs by
// their place among the core's inputs; its inputs by their place in its input order) is built
// part by part on the first lookup that needs the part, and kept. The indexes point into the clips: the document must stay unchanged while the
// lookups are in use, except for the clips' connections, which no index holds. One thread at a
// time.
class ClipLookups {
public:
    explicit ClipLookups(const Document& document) : document_(&document) {}
    ClipLookups(const ClipLookups&) = delete;
    ClipLookups& operator=(const ClipLookups&) = delete;

    const Document& document() const { return *document_; }

    std::optional<InputDecl> target_declaration(const Clip& clip, const ValueTarget& target) const;
    // What the clip's core declares for its core input `id`, as `core_input_declaration` finds it.
    std::optional<InputDecl> core_input_declaration(const Clip& clip, const CoreInputId& id) const;
    // The first place of `input` in the clip's input order; none when the order lacks it.
    std::optional<std::size_t> input_place(const Clip& clip, ClipInputId input) const;
    std::optional<TargetDecl> input_path_declaration(const Clip& clip,
                                                     const InputPath& target) const;
    std::optional<OutputDecl> mixer_output_declaration(const Clip& clip, const OutputId& id) const;
    std::expected<DataType, ChannelSourceMiss> channel_source_type(const Clip& clip,
                                                                   const AssetRegistry& assets,
                                                                   const OutputPath& source) const;
    std::vector<StoredValueItem> walk_stored_values(const Clip& clip) const;
    std::vector<StoredValueItem> stored_kind_mismatches(const Clip& clip) const;

private:
    struct ClipIndex {
        std::optional<support::HashMap<StepKey, const Step*>> steps;
        std::optional<support::HashSet<ChannelId>> outputs;
        std::optional<support::HashMap<CoreInputId, std::size_t>> core_inputs;
        std::optional<support::HashMap<ClipInputId, std::size_t>> input_places;
    };
    ClipIndex& index_of(const Clip& clip) const;
    const Step* step(const Clip& clip, const StepKey& key) const;
    bool lists_output(const Clip& clip, ChannelId channel) const;

    const Document* document_;
    mutable support::HashMap<std::uintptr_t, ClipIndex> indexes_;  // by the clip's address
};

// The kinds of targets and sources, as the kind-mismatch walk asks for them, through `lookups`
// (of the document that the walk asks about).
class DocumentValueKinds final : public ValueKindLookup {
public:
    explicit DocumentValueKinds(const ClipLookups& lookups) : lookups_(&lookups) {}
    std::optional<ValueKind> target_kind(const Document& document, const Clip& clip,
                                         const InputPath& target) const override;
    std::optional<ValueKind> source_kind(const Clip& clip, const SourceRef& source) const override;

private:
    const ClipLookups* lookups_;
};

}  // namespace kalvo::document
