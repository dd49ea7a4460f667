// Short builders of element vectors for tests: vec<T>({...}), i32s({1, 2}), f32s({0.5f}), ...
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tindra/data_type/element_vec.hpp"

namespace tindra::testing {

template <Element T>
ElementVec vec(std::initializer_list<T> values) {
    return ElementVec::from_values<T>(values);
}
inline ElementVec bools(std::initializer_list<bool> v) { return vec<bool>(v); }
inline ElementVec i32s(std::initializer_list<std::int32_t> v) { return vec<std::int32_t>(v); }
inline ElementVec i64s(std::initializer_list<std::int64_t> v) { return vec<std::int64_t>(v); }
inline ElementVec f32s(std::initializer_list<float> v) { return vec<float>(v); }
inline ElementVec f64s(std::initializer_list<double> v) { return vec<double>(v); }

// A list of element vectors (they are move-only, so an initializer list cannot hold them).
template <typename... Vecs>
std::vector<ElementVec> vec_list(Vecs&&... vecs) {
    std::vector<ElementVec> list;
    list.reserve(sizeof...(vecs));
    (list.push_back(std::forward<Vecs>(vecs)), ...);
    return list;
}

}  // namespace tindra::testing
