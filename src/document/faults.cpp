/*
 * Implements debug formatting for clip faults and the small document error values, the display
 * text of asset load errors, and an ordering of those errors. ClipFault formatting visits its
 * variant and calls one overload per alternative. Alternatives without fields print a bare name,
 * those with named fields print as a record, and those carrying one unnamed value print as a
 * tuple. The ordering compares the alternative index first, and then the cause or difference text
 * carried by four of the alternatives.
 */
#include "src/document/faults.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "support/inline_string.hpp"

namespace kalvo::document {
namespace {

using F = ClipFault;

void debug_variant(support::DebugFormatter& f, const F::DependencyCycle&) {
    f.write("DependencyCycle");
}
void debug_variant(support::DebugFormatter& f, const F::DanglingInstanceRef& v) {
    f.record("DanglingInstanceRef").field("instance", v.instance).finish();
}
void debug_variant(support::DebugFormatter& f, const F::ChannelType& v) {
    f.record("ChannelType").field("channel", v.channel).finish();
}
void debug_variant(support::DebugFormatter& f, const F::ChannelInputTypeMismatch& v) {
    f.record("ChannelInputTypeMismatch").field("channel", v.channel).finish();
}
void debug_variant(support::DebugFormatter& f, const F::DanglingSource& v) {
    // One unnamed value prints as a tuple, such as DanglingSource(Input(ClipInputId(…))).
    f.tuple("DanglingSource").field(v.source).finish();
}
void debug_variant(support::DebugFormatter& f, const F::DanglingChannelSource& v) {
    f.record("DanglingChannelSource").field("channel", v.channel).finish();
}
void debug_variant(support::DebugFormatter& f, const F::MixerSendCycle& v) {
    f.record("MixerSendCycle").field("channel", v.channel).finish();
}
// The role field prints through the SourceRole overload below, as Base or Modulation.
void debug_variant(support::DebugFormatter& f, const F::SourceTypeMismatch& v) {
    f.record("SourceTypeMismatch")
        .field("target", v.target)
        .field("source", v.source)
        .field("role", v.role)
        .finish();
}
void debug_variant(support::DebugFormatter& f, const F::MappingShapeMismatch& v) {
    f.record("MappingShapeMismatch").field("target", v.target).field("source", v.source).finish();
}
void debug_variant(support::DebugFormatter& f, const F::StoredValueKindMismatch& v) {
    f.record("StoredValueKindMismatch").field("target", v.target).finish();
}
void debug_variant(support::DebugFormatter& f, const F::MissingAsset& v) {
    f.tuple("MissingAsset").field(v.asset).finish();
}
void debug_variant(support::DebugFormatter& f, const F::ClipRangePastAssetEnd& v) {
    f.tuple("ClipRangePastAssetEnd").field(v.asset).finish();
}
void debug_variant(support::DebugFormatter& f, const F::InstanceChainTooDeep&) {
    f.write("InstanceChainTooDeep");
}
void debug_variant(support::DebugFormatter& f, const F::TooManyChoiceOptions&) {
    f.write("TooManyChoiceOptions");
}
void debug_variant(support::DebugFormatter& f, const F::VoiceStateTooLarge& v) {
    f.record("VoiceStateTooLarge").field("states", v.states).finish();
}

// The cause text of the variants that carry one, or nothing.
const std::string* load_error_text(const AssetLoadError& error) {
    using E = AssetLoadError;
    // Returns a pointer into `error`, which stays valid only while `error` lives. FormatChanged
    // supplies its difference text in place of a cause.
    if (const auto* v = std::get_if<E::CannotOpen>(&error.value)) return &v->cause;
    if (const auto* v = std::get_if<E::CannotRead>(&error.value)) return &v->cause;
    if (const auto* v = std::get_if<E::CannotDecode>(&error.value)) return &v->cause;
    if (const auto* v = std::get_if<E::FormatChanged>(&error.value)) return &v->difference;
    // The four field-free alternatives carry no text.
    return nullptr;
}

}  // namespace

void debug_fmt(support::DebugFormatter& f, SourceRole role) {
    // Any value other than Base prints as Modulation.
    f.write(role == SourceRole::Base ? "Base" : "Modulation");
}

void debug_fmt(support::DebugFormatter& f, const ClipFault& fault) {
    // std::visit needs an overload for every alternative, so adding a ClipFault variant without a
    // debug_variant stops compilation.
    std::visit([&](const auto& v) { debug_variant(f, v); }, fault.value);
}

void debug_fmt(support::DebugFormatter& f, const Cycle& cycle) {
    f.tuple("Cycle").field(cycle.clip).finish();
}

void debug_fmt(support::DebugFormatter& f, const NegativeBodyLength& error) {
    f.tuple("NegativeBodyLength").field(error.length).finish();
}

void debug_fmt(support::DebugFormatter& f, const EmptyReturnTypesError&) {
    f.write("EmptyReturnTypesError");
}

std::string display_text(const AssetLoadError& error) {
    using E = AssetLoadError;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, E::NoFileSystem>) {
                return "can't be loaded, because there is no file system to load it from";
            } else if constexpr (std::is_same_v<T, E::MissingFromBundle>) {
                return "is missing from the bundle's assets folder";
            } else if constexpr (std::is_same_v<T, E::CannotOpen>) {
                return fmt::format("can't be opened: {}", v.cause);
            } else if constexpr (std::is_same_v<T, E::CannotRead>) {
                return fmt::format("can't be read: {}", v.cause);
            } else if constexpr (std::is_same_v<T, E::ContentChanged>) {
                return "isn't the file it was imported or last reloaded from";
            } else if constexpr (std::is_same_v<T, E::CannotDecode>) {
                return fmt::format("can't be decoded: {}", v.cause);
            } else if constexpr (std::is_same_v<T, E::FormatChanged>) {
                return fmt::format("no longer matches its import: {}", v.difference);
            } else {
                // TooLong is the only alternative the branches above leave, so it takes the final
                // else.
                return "is too long to hold in memory";
            }
        },
        error.value);
}

std::strong_ordering cmp_asset_load_error(const AssetLoadError& a, const AssetLoadError& b) {
    // Different alternatives order by tag alone; for example CannotOpen (index 2) comes before
    // CannotRead (index 3) whatever their causes say.
    if (a.value.index() != b.value.index()) return a.value.index() <=> b.value.index();
    const std::string* text_a = load_error_text(a);
    // Both values hold the same alternative here, so if a carries no text, b carries none either
    // and they are equal.
    if (text_a == nullptr) return std::strong_ordering::equal;
    // b holds the same texted alternative as a, so its text pointer is not null.
    return support::compare_bytes(*text_a, *load_error_text(b));
}

}  // namespace kalvo::document
