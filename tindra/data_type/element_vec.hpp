// Element vectors: the owned, typed runs of values in which constants, literals and held state
// exist. Unit holds only a count; the other types own contiguous storage (Bool as bytes 0 and
// 1). Vectors are moved, never copied implicitly: `element_vec_clone` makes a deep copy, and
// `element_vec_copy_from` overwrites the values of an existing vector in place without
// allocating, which is what the render thread may do. Every comparison is by bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/scalar_value.hpp"

namespace tindra {

class ElementVec {
public:
    // A Unit vector of `count` elements.
    static ElementVec unit(std::uint64_t count);
    template <Element T>
    static ElementVec from_values(std::span<const T> values);
    template <Element T>
    static ElementVec from_values(std::initializer_list<T> values) {
        return from_values(std::span<const T>(values.begin(), values.size()));
    }

    // A moved-from vector is empty.
    ElementVec(ElementVec&& other) noexcept
        : type_(other.type_),
          length_(std::exchange(other.length_, 0)),
          storage_(std::move(other.storage_)) {}
    ElementVec& operator=(ElementVec&& other) noexcept {
        type_ = other.type_;
        length_ = std::exchange(other.length_, 0);
        storage_ = std::move(other.storage_);
        return *this;
    }
    ElementVec(const ElementVec&) = delete;
    ElementVec& operator=(const ElementVec&) = delete;

    PrimitiveType element_type() const { return type_; }
    // The Unit count, or the number of values.
    std::uint64_t length() const { return length_; }

    // The values as T; another element type stops with "expected {}, got {}".
    template <Element T>
    std::span<const T> values() const {
        check_element_type(element_type_of<T>, type_);
        return {reinterpret_cast<const T*>(storage_.get()), length_};
    }
    template <Element T>
    std::span<T> values_mut() {
        check_element_type(element_type_of<T>, type_);
        return {reinterpret_cast<T*>(storage_.get()), length_};
    }
    // The storage (null for Unit and for empty vectors).
    const std::byte* data() const { return storage_.get(); }
    std::byte* data_mut() { return storage_.get(); }

    // The elements repeated `n` times back to back. A Unit count overflowing stops with
    // "ElementVec::repeated length overflow", storage that cannot exist with "capacity overflow".
    ElementVec repeated(std::uint64_t n) const;
    // `n` copies of the one element; any other length stops with "ElementVec::broadcast
    // requires a length-1 vec".
    ElementVec broadcast(std::uint64_t n) const;

private:
    struct Free {
        void operator()(std::byte* p) const { ::operator delete(p); }
    };
    using Storage = std::unique_ptr<std::byte[], Free>;

    ElementVec(PrimitiveType type, std::uint64_t length, Storage storage)
        : type_(type), length_(length), storage_(std::move(storage)) {}
    // Storage for `length` elements of `type`, uninitialised (none for Unit or 0 elements).
    static ElementVec allocate(PrimitiveType type, std::uint64_t length);
    std::uint64_t byte_size() const { return length_ * element_width(type_); }

    PrimitiveType type_;
    std::uint64_t length_;
    Storage storage_;

    friend ElementVec element_vec_clone(const ElementVec& vec);
    friend ElementVec element_vec_zeroed(AtomType atom, std::uint64_t length);
    friend std::optional<ElementVec> element_vec_concat(std::span<const ElementVec> vecs);
    friend std::optional<ElementVec> element_vec_cast(const ElementVec& vec, PrimitiveType target);
    friend void element_vec_copy_from(ElementVec& dst, const ElementVec& src);
    friend bool element_vec_eq(const ElementVec& a, const ElementVec& b);
    friend std::optional<ScalarValue> element_vec_splat_value(const ElementVec& vec);
};

// A deep copy with exactly the length: same type and count, the values bit for bit.
ElementVec element_vec_clone(const ElementVec& vec);

// Overwrites the values of `dst` with those of `src` in place: no allocation, bits kept. The
// element types and lengths must match (a mismatch is a broken invariant).
void element_vec_copy_from(ElementVec& dst, const ElementVec& src);

// The element at `position`; a one-element vector stands for every position; past the end none.
std::optional<ScalarValue> element_vec_scalar(const ElementVec& vec, std::uint64_t position);

// `length` zero elements of the atom's element type (its lanes are not used).
ElementVec element_vec_zeroed(AtomType atom, std::uint64_t length);

// The one value that every element has (by bits), or none (also for empty vectors).
std::optional<ScalarValue> element_vec_splat_value(const ElementVec& vec);

// All vectors joined in order; none for an empty list or mixed element types.
std::optional<ElementVec> element_vec_concat(std::span<const ElementVec> vecs);

// Same element type, same length, same bits.
bool element_vec_eq(const ElementVec& a, const ElementVec& b);

// Each element converted by the element conversion rules; none for a pair without a rule.
std::optional<ElementVec> element_vec_cast(const ElementVec& vec, PrimitiveType target);

// Debug: Unit(3), I32([1, 2]), F32([0.5]).
void debug_fmt(support::DebugFormatter& f, const ElementVec& vec);

extern template ElementVec ElementVec::from_values(std::span<const bool>);
extern template ElementVec ElementVec::from_values(std::span<const std::int32_t>);
extern template ElementVec ElementVec::from_values(std::span<const std::int64_t>);
extern template ElementVec ElementVec::from_values(std::span<const float>);
extern template ElementVec ElementVec::from_values(std::span<const double>);

}  // namespace tindra
