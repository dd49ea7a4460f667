// Debug texts of stored records written from their record specs: the record's name after its
// last "::" (Chorus for "DeviceV8::Chorus"), then each field under its key in declared order.
// A pick (a field read by an enumeration of unit variants) shows its stored id.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <variant>

#include "support/debug.hpp"

namespace kalvo::document::stored_debug {

inline std::string_view short_name(std::string_view name) {
    const std::size_t colons = name.rfind("::");
    return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

template <typename Field, typename T>
void field(support::DebugRecord& record, const Field& spec, const T& value) {
    using Reader = typename Field::Reader;
    const auto& member = value.*spec.member;
    if constexpr (requires { Reader::variants; })
        record.field(spec.key,
                     support::DebugRaw{Reader::variants[static_cast<std::size_t>(member)].id});
    else
        record.field(spec.key, member);
}

template <typename Spec, typename T>
void record(support::DebugFormatter& f, const T& value) {
    auto out = f.record(short_name(Spec::name));
    std::apply([&](const auto&... spec) { (field(out, spec, value), ...); }, Spec::fields);
    out.finish();
}

// A choice whose alternative I is read by the I-th spec; `unit_name` stands for the unit
// variant, whose spec is a placeholder without fields.
template <typename... Specs, typename Choice, std::size_t... I>
void choice(support::DebugFormatter& f, const Choice& value, std::string_view unit_name,
            std::index_sequence<I...>) {
    const auto one = [&]<std::size_t J, typename Spec>() {
        if constexpr (requires { Spec::fields; })
            record<Spec>(f, std::get<J>(value.value));
        else
            f.write(unit_name);
    };
    (void)((value.value.index() == I && (one.template operator()<I, Specs>(), true)) || ...);
}

template <typename... Specs, typename Choice>
void choice(support::DebugFormatter& f, const Choice& value, std::string_view unit_name) {
    choice<Specs...>(f, value, unit_name, std::index_sequence_for<Specs...>());
}

}  // namespace kalvo::document::stored_debug
