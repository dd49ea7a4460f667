// A closed set of cases named by an enumeration in the same order: the form of the compiled
// records (operands, stages) that one dispatch `switch (value.kind())` runs over.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace support {

template <typename Kind, typename... Cases>
class TaggedVariant {
public:
    using Variant = std::variant<Cases...>;

    // Made from any one case.
    template <typename Case>
    requires std::is_constructible_v<Variant, Case&&> TaggedVariant(Case&& value)
        : value_(std::forward<Case>(value)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Variant& variant() const { return value_; }
    Variant& variant() { return value_; }
    // The case when it is a `Case`, else null.
    template <typename Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value_);
    }
    template <typename Case>
    Case* get_if() {
        return std::get_if<Case>(&value_);
    }

private:
    Variant value_;
};

}  // namespace support
