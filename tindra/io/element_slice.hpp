// Element slices: a borrowed run of elements of one element type (type, pointer, count), read
// (`ElementSlice`) or write (`ElementSliceMut`). Unit elements have width 0: their count alone
// is the data and their pointer may be null. The typed accessors check the element type and
// stop with "expected {}, got {}" (the requested type first).
#pragma once

#include <cstdint>
#include <span>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/element_vec.hpp"

namespace tindra {

struct ElementSlice {
    PrimitiveType element_type = PrimitiveType::Unit;
    const void* data = nullptr;  // never read when `count` is 0 or the type is Unit
    std::uint64_t count = 0;

    template <Element T>
    static ElementSlice of(std::span<const T> values) {
        return {element_type_of<T>, values.data(), values.size()};
    }
    static ElementSlice of(const ElementVec& vec) {
        return {vec.element_type(), vec.data(), vec.length()};
    }

    // The elements as T.
    template <Element T>
    std::span<const T> typed() const {
        check_element_type(element_type_of<T>, element_type);
        return {static_cast<const T*>(data), count};
    }

    // Elements [begin, begin + length), which must lie inside the slice.
    ElementSlice subslice(std::uint64_t begin, std::uint64_t length) const;
};

struct ElementSliceMut {
    PrimitiveType element_type = PrimitiveType::Unit;
    void* data = nullptr;  // never written when `count` is 0 or the type is Unit
    std::uint64_t count = 0;

    template <Element T>
    static ElementSliceMut of(std::span<T> values) {
        return {element_type_of<T>, values.data(), values.size()};
    }
    static ElementSliceMut of(ElementVec& vec) {
        return {vec.element_type(), vec.data_mut(), vec.length()};
    }

    template <Element T>
    std::span<T> typed() const {
        check_element_type(element_type_of<T>, element_type);
        return {static_cast<T*>(data), count};
    }

    ElementSlice as_const() const { return {element_type, data, count}; }
    ElementSliceMut subslice(std::uint64_t begin, std::uint64_t length) const;
};

static_assert(std::is_trivially_copyable_v<ElementSlice> &&
              std::is_trivially_copyable_v<ElementSliceMut>);

}  // namespace tindra
