/*
 * Builds the lists of child instances and core input ids that a clip core names, using std::visit
 * with compile-time branches on the alternative. Each per-instance input id is a prefix followed
 * by the instance's UUID text, built by instance_input_id, which treats an id too long for
 * CoreInputId as fatal. Every list follows the core's own storage order. That order is what lets
 * core_input_declaration_at map a place in core_input_ids back to a layer or option.
 */
#include "src/document/clip/core/core_ids.hpp"

#include <string>

#include "support/fatal.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {
namespace {

// Gives one id per instance, in the same order; duplicate instances give duplicate ids.
std::vector<CoreInputId> instance_input_ids(std::string_view prefix,
                                            const std::vector<InstanceId>& instances) {
    std::vector<CoreInputId> ids;
    ids.reserve(instances.size());
    for (const InstanceId instance : instances) ids.push_back(instance_input_id(prefix, instance));
    return ids;
}

}  // namespace

// Appends the UUID text to the prefix and then converts the text. from_text fails when the text
// exceeds CoreInputId::capacity, and that failure is fatal here instead of producing an empty
// result.
CoreInputId instance_input_id(std::string_view prefix, InstanceId instance) {
    std::string text(prefix);
    support::append_uuid_text(text, instance.uuid);
    auto id = CoreInputId::from_text(text);
    if (!id)
        support::fatal("a core input id of an instance fits its {} bytes", CoreInputId::capacity);
    return *id;
}

// Keeps only the instance from each (start, instance) placement, in the order the placements
// container iterates.
std::vector<InstanceId> timeline_instance_ids(const TimelineCore& core) {
    std::vector<InstanceId> ids;
    ids.reserve(core.placements.size());
    for (const auto& [start, instance] : core.placements) ids.push_back(instance);
    return ids;
}

std::vector<CoreInputId> stack_core_input_ids(const StackCore& core) {
    return instance_input_ids("enabled:", core.layers);
}

std::vector<InstanceId> core_instance_ids(const AnyClipCore& core) {
    return std::visit(
        [](const auto& c) -> std::vector<InstanceId> {
            using T = std::decay_t<decltype(c)>;
            // The lambda returns copies of the stored lists, so callers cannot change the core
            // through them. A loop yields zero ids or one.
            if constexpr (std::is_same_v<T, StackCore>) {
                return c.layers;
            } else if constexpr (std::is_same_v<T, SequenceCore>) {
                return c.stages;
            } else if constexpr (std::is_same_v<T, ChoiceCore>) {
                return c.options;
            } else if constexpr (std::is_same_v<T, LoopCore>) {
                if (c.child) return {*c.child};
                return {};
            } else if constexpr (std::is_same_v<T, TimelineCore>) {
                return timeline_instance_ids(c);
            } else {
                return {};  // audio and notes
            }
        },
        core.value);
}

std::vector<CoreInputId> core_input_ids(const AnyClipCore& core) {
    return std::visit(
        [](const auto& c) -> std::vector<CoreInputId> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, StackCore>) {
                return stack_core_input_ids(c);
            } else if constexpr (std::is_same_v<T, ChoiceCore>) {
                // Selection mode declares a single "selection" input however many options there
                // are. Random mode declares one "weight:" id per option, so a random choice
                // without options declares none.
                if (std::holds_alternative<ChoiceMode::Selection>(c.mode.value))
                    return {CoreInputId::literal("selection")};
                return instance_input_ids("weight:", c.options);
            } else if constexpr (std::is_same_v<T, LoopCore>) {
                // "condition" always comes first, and a count-repeat loop adds "count" after it.
                if (c.repeat == LoopRepeat::Count)
                    return {CoreInputId::literal("condition"), CoreInputId::literal("count")};
                return {CoreInputId::literal("condition")};
            } else if constexpr (std::is_same_v<T, NotesCore> || std::is_same_v<T, TimelineCore>) {
                return {CoreInputId::literal("bpm")};
            } else {
                return {};  // audio and sequences
            }
        },
        core.value);
}

}  // namespace kalvo::document
