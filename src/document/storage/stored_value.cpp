/*
 * Reading entry points for stored values and context value maps, each handing its input to a
 * reader declared in the header. The `_from_value` functions wrap a parsed node in a tree input,
 * and the `read_` functions wrap the stream reader in a stream input. The `debug_fmt` overloads
 * write a value as its kind's name around the held value.
 */
#include "src/document/storage/stored_value.hpp"

#include "support/debug.hpp"

namespace kalvo::document {

namespace json = support::json;

std::expected<StoredValueV1, json::ReadError> stored_value_v1_from_value(
    const json::JsonValue& value) {
    return StoredValueV1Variants::read(json::TreeInput(value));
}

std::expected<StoredValueV8, json::ReadError> stored_value_v8_from_value(
    const json::JsonValue& value) {
    return StoredValueV8Variants::read(json::TreeInput(value));
}

std::expected<StoredValueV1, json::ReadError> read_stored_value_v1(json::JsonReader& reader) {
    return StoredValueV1Variants::read(json::StreamInput(reader));
}

std::expected<StoredValueV8, json::ReadError> read_stored_value_v8(json::JsonReader& reader) {
    return StoredValueV8Variants::read(json::StreamInput(reader));
}

std::expected<ContextValuesV11, json::ReadError> context_values_from_value(
    const json::JsonValue& value) {
    return ContextValuesV11Field::read(json::TreeInput(value));
}

void debug_fmt(support::DebugFormatter& f, const StoredValueV1& value) {
    if (const bool* b = std::get_if<bool>(&value.value)) {
        f.tuple("Bool").field(*b).finish();
        return;
    }
    // Once bool is ruled out, float is the variant's only other alternative.
    f.tuple("Number").field(std::get<float>(value.value)).finish();
}

void debug_fmt(support::DebugFormatter& f, const StoredValueV8& value) {
    switch (value.value.index()) {
        case 0: f.tuple("Bool").field(std::get<bool>(value.value)).finish(); return;
        case 1: f.tuple("Integer").field(std::get<std::int32_t>(value.value)).finish(); return;
        // Index 2, the float decimal.
        default: f.tuple("Decimal").field(std::get<float>(value.value)).finish(); return;
    }
}

// The key has only one enumerator, so the argument is never inspected.
void debug_fmt(support::DebugFormatter& f, ContextKeyV11) { f.write("Tempo"); }

}  // namespace kalvo::document
