// A closed set of cases named by an enumeration in the same order: the form of the compiled
// records (operands, stages) that one dispatch `switch (value.kind())` runs over. Each enumerator
// bears its case's name (`StageKind::Copy` for `stage::Copy`); a kind that lists the cases in
// another order, or more of them, does not compile.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace support {

namespace detail {

// The last name of the one template argument that `signature`, a `__PRETTY_FUNCTION__` text of
// g++ or clang, shows: "Copy" for `tindra::StageKind::Copy` and for `tindra::stage::Copy`. Empty
// when it is no plain name, as for a value that no enumerator names ("(tindra::StageKind)18"), or
// when the text has another form: the check below then fails rather than passing unread.
constexpr std::string_view last_name(std::string_view signature) {
    const std::size_t equals = signature.find(" = ");
    if (equals == std::string_view::npos) return {};
    std::string_view name = signature.substr(equals + 3);
    name = name.substr(0, name.find_first_of(";]"));
    if (const std::size_t colons = name.rfind("::"); colons != std::string_view::npos) {
        name.remove_prefix(colons + 2);
    }
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(c >= '0' && c <= '9')) return {};
    }
    return name;
}

template <auto Value>
constexpr std::string_view enumerator_name() {
    return last_name(__PRETTY_FUNCTION__);
}

template <typename Case>
constexpr std::string_view case_name() {
    return last_name(__PRETTY_FUNCTION__);
}

// Whether the enumerator of value i is named as the i-th case (`StageKind::Copy` for
// `stage::Copy`), for every case, and no enumerator follows the last: the kind lists the cases in
// the variant's order, so `kind()` names the case held.
template <typename Kind, typename... Cases, std::size_t... Positions>
constexpr bool kinds_name_their_cases(std::index_sequence<Positions...>) {
    return ((!case_name<Cases>().empty() &&
             enumerator_name<static_cast<Kind>(Positions)>() == case_name<Cases>()) &&
            ...) &&
           enumerator_name<static_cast<Kind>(sizeof...(Cases))>().empty();
}

}  // namespace detail

template <typename Kind, typename... Cases>
class TaggedVariant {
    static_assert(
        detail::kinds_name_their_cases<Kind, Cases...>(std::index_sequence_for<Cases...>()),
        "the kind's enumerators name the cases in the variant's order, and no more");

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
