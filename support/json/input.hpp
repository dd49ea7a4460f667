// The two places a record reader reads one value from, behind one shape so that every field,
// record and enumeration reader is written once for both:
//   StreamInput  the pull reader positioned before a value (the stream path);
//   TreeInput    one node of a value tree (the tree path).
// Each has the value's kind, the scalar reads, the found-value text, array and object cursors,
// and `fail`, which stamps the stream position on an error (the tree has none).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/reader.hpp"
#include "support/json/value.hpp"

namespace support::json {

class StreamInput;
class TreeInput;

class StreamArray {
public:
    explicit StreamArray(JsonReader& reader) : reader_(&reader) {}
    // True when an element follows; false once the array has closed.
    std::expected<bool, ReadError> next() { return reader_->next_element(); }
    inline StreamInput element() const;

private:
    JsonReader* reader_;
};

class StreamObject {
public:
    explicit StreamObject(JsonReader& reader) : reader_(&reader) {}
    // The next key (valid until the value is read), or none once the object has closed.
    std::expected<std::optional<std::string_view>, ReadError> next_key() {
        return reader_->next_key();
    }
    inline StreamInput value() const;
    std::expected<void, ReadError> skip_value() { return reader_->skip_value(); }

private:
    JsonReader* reader_;
};

class StreamInput {
public:
    static constexpr bool is_stream = true;

    explicit StreamInput(JsonReader& reader) : reader_(&reader) {}
    JsonReader& reader() const { return *reader_; }

    std::expected<JsonKind, ReadError> kind() const { return reader_->peek_kind(); }
    std::expected<void, ReadError> read_null() const { return reader_->read_null(); }
    std::expected<bool, ReadError> read_bool() const { return reader_->read_bool(); }
    std::expected<Number, ReadError> read_number() const { return reader_->read_number(); }
    std::expected<std::string_view, ReadError> read_string() const {
        return reader_->read_string();
    }
    std::expected<std::string, ReadError> found() const { return reader_->read_found(); }

    std::expected<StreamArray, ReadError> begin_array() const {
        if (auto begun = reader_->begin_array(); !begun)
            return std::unexpected(std::move(begun.error()));
        return StreamArray(*reader_);
    }
    std::expected<StreamObject, ReadError> begin_object() const {
        if (auto begun = reader_->begin_object(); !begun)
            return std::unexpected(std::move(begun.error()));
        return StreamObject(*reader_);
    }

    ReadError fail(ReadError error) const { return reader_->fail(std::move(error)); }

private:
    JsonReader* reader_;
};

inline StreamInput StreamArray::element() const { return StreamInput(*reader_); }
inline StreamInput StreamObject::value() const { return StreamInput(*reader_); }

class TreeArray {
public:
    explicit TreeArray(JsonArray elements) : elements_(elements) {}
    std::expected<bool, ReadError> next() const { return index_ < elements_.size(); }
    inline TreeInput element();
    std::size_t length() const { return elements_.size(); }

private:
    JsonArray elements_;
    std::size_t index_ = 0;
};

class TreeObject {
public:
    explicit TreeObject(JsonObject members) : members_(members) {}
    std::expected<std::optional<std::string_view>, ReadError> next_key() const {
        if (index_ == members_.size()) return std::nullopt;
        return std::optional<std::string_view>(members_[index_].key);
    }
    inline TreeInput value();
    std::expected<void, ReadError> skip_value() {
        ++index_;
        return {};
    }
    std::size_t size() const { return members_.size(); }

private:
    JsonObject members_;
    std::size_t index_ = 0;
};

class TreeInput {
public:
    static constexpr bool is_stream = false;

    explicit TreeInput(const JsonValue& value) : value_(&value) {}
    const JsonValue& value() const { return *value_; }

    std::expected<JsonKind, ReadError> kind() const { return value_->kind(); }
    std::expected<void, ReadError> read_null() const { return {}; }
    std::expected<bool, ReadError> read_bool() const { return value_->as_bool(); }
    std::expected<Number, ReadError> read_number() const { return value_->as_number(); }
    std::expected<std::string_view, ReadError> read_string() const {
        return value_->as_string();
    }
    std::expected<std::string, ReadError> found() const { return found_text(*value_); }

    std::expected<TreeArray, ReadError> begin_array() const {
        return TreeArray(value_->as_array());
    }
    std::expected<TreeObject, ReadError> begin_object() const {
        return TreeObject(value_->as_object());
    }

    ReadError fail(ReadError error) const { return error; }

private:
    const JsonValue* value_;
};

inline TreeInput TreeArray::element() { return TreeInput(elements_[index_++]); }
inline TreeInput TreeObject::value() { return TreeInput(members_[index_++].value); }

template <typename In>
concept ValueInput = std::same_as<In, StreamInput> || std::same_as<In, TreeInput>;

// The invalid-type error for the value at `in`, found as it stands, against `expected`.
template <ValueInput In>
std::unexpected<ReadError> invalid_type_at(In in, std::string_view expected) {
    auto found = in.found();
    if (!found) return std::unexpected(std::move(found.error()));
    return std::unexpected(in.fail(ReadError::invalid_type(std::move(*found), expected)));
}

}  // namespace support::json
