// A closed set of cases named by an enumeration in the same order: the form of the compiled
// records (operands, stages) that one dispatch `switch (value.kind())` runs over. Each enumerator
// bears its case's name (`StageKind::Copy` for `stage::Copy`); a kind that lists the cases in
// another order, or more of them, does not compile.
//
// A case much larger than the others and rare among the values may be held out of line, named in
// the set as `Boxed<Case>`: every value then takes the room of the largest case held inline
// instead of the largest of all. Making a value from the case, `get_if` and `visit` see the case
// itself either way; only `variant()` shows the box. A value moved from holds an empty box, which
// `get_if` reports as no case.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace support {

// A case held out of line (see above). Moved like the case; copied only when the case is.
template <typename Case>
class Boxed {
public:
    Boxed(Case&& value) : value_(std::make_unique<Case>(std::move(value))) {}
    Boxed(const Case& value)
    requires std::is_copy_constructible_v<Case>
        : value_(std::make_unique<Case>(value)) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(Boxed&&) noexcept = default;
    Boxed(const Boxed& other)
    requires std::is_copy_constructible_v<Case>
        : value_(std::make_unique<Case>(*other.value_)) {}
    Boxed& operator=(const Boxed& other)
    requires std::is_copy_constructible_v<Case>
    {
        if (this != &other) value_ = std::make_unique<Case>(*other.value_);
        return *this;
    }
    ~Boxed() = default;

    Case& get() { return *value_; }
    const Case& get() const { return *value_; }
    // The case, or null once the box was moved from.
    Case* held() { return value_.get(); }
    const Case* held() const { return value_.get(); }

private:
    std::unique_ptr<Case> value_;
};

namespace detail {

// The case a member of the set holds: `Case` for itself and for `Boxed<Case>`.
template <typename Member>
struct Unboxed {
    using type = Member;
};
template <typename Case>
struct Unboxed<Boxed<Case>> {
    using type = Case;
};

template <typename Member>
Member& unbox(Member& member) {
    return member;
}
template <typename Member>
const Member& unbox(const Member& member) {
    return member;
}
template <typename Case>
Case& unbox(Boxed<Case>& member) {
    return member.get();
}
template <typename Case>
const Case& unbox(const Boxed<Case>& member) {
    return member.get();
}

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
    return ((!case_name<typename Unboxed<Cases>::type>().empty() &&
             enumerator_name<static_cast<Kind>(Positions)>() ==
                 case_name<typename Unboxed<Cases>::type>()) &&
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
    // The case when it is a `Case`, else null; null too for a boxed case that was moved away.
    template <typename Case>
    const Case* get_if() const {
        if constexpr ((std::is_same_v<Case, Cases> || ...)) {
            return std::get_if<Case>(&value_);
        } else {
            const auto* boxed = std::get_if<Boxed<Case>>(&value_);
            return boxed == nullptr ? nullptr : boxed->held();
        }
    }
    template <typename Case>
    Case* get_if() {
        if constexpr ((std::is_same_v<Case, Cases> || ...)) {
            return std::get_if<Case>(&value_);
        } else {
            auto* boxed = std::get_if<Boxed<Case>>(&value_);
            return boxed == nullptr ? nullptr : boxed->held();
        }
    }

private:
    Variant value_;
};

// `std::visit` over the case a value holds, boxed or not.
template <typename Visitor, typename Kind, typename... Cases>
decltype(auto) visit(Visitor&& visitor, const TaggedVariant<Kind, Cases...>& value) {
    return std::visit(
        [&](const auto& member) -> decltype(auto) { return visitor(detail::unbox(member)); },
        value.variant());
}
template <typename Visitor, typename Kind, typename... Cases>
decltype(auto) visit(Visitor&& visitor, TaggedVariant<Kind, Cases...>& value) {
    return std::visit(
        [&](auto& member) -> decltype(auto) { return visitor(detail::unbox(member)); },
        value.variant());
}

}  // namespace support
