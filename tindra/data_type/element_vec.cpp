/*
 * Builds and transforms element vectors as raw typed bytes. `allocate` sizes every vector's
 * storage: it gives null storage when the byte count is zero, stops the program on size overflow
 * or failed allocation, and otherwise hands back uninitialised bytes. Each caller then fills those
 * bytes with memcpy, memset or an element cast, and skips the copy when the byte size is zero.
 * Equality and splat detection use memcmp, so they compare bits, not numeric values. Typed reads
 * go through `visit_element_type`, where Unit maps to `void` and reads no storage.
 */
#include "tindra/data_type/element_vec.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/fatal.hpp"
#include "tindra/data_type/element_cast.hpp"

namespace tindra {
namespace {

// Fills `bytes` of `out` by repeating its first `filled` bytes, doubling the copied block each
// step (a logarithmic number of copies).
void fill_by_doubling(std::byte* out, std::uint64_t filled, std::uint64_t bytes) {
    // Source and destination never overlap because step never exceeds filled. Example: two I32
    // repeated three times gives filled 8 and bytes 24; the first step copies 8 bytes and filled
    // becomes 16, then step is min(16, 8) = 8 and filled reaches 24.
    while (filled < bytes) {
        const std::uint64_t step = std::min(filled, bytes - filled);
        std::memcpy(out + filled, out, step);
        filled += step;
    }
}

}  // namespace

ElementVec ElementVec::allocate(PrimitiveType type, std::uint64_t length) {
    const std::uint64_t width = element_width(type);
    std::uint64_t bytes = 0;
    // The byte count must fit both uint64 and PTRDIFF_MAX. For example, 2^61 I32 elements fit as a
    // length, but 2^61 × 4 = 2^63 bytes exceeds PTRDIFF_MAX, so this stops with "capacity
    // overflow".
    if (__builtin_mul_overflow(length, width, &bytes) ||
        bytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
        support::fatal("capacity overflow");
    }
    // Zero-byte vectors keep null storage, which is why every copy below checks the byte size
    // before calling memcpy.
    if (bytes == 0) return ElementVec(type, length, nullptr);
    // The nothrow form turns failure into a fatal message that carries the size. The `Free`
    // deleter releases the bytes with the matching `::operator delete`.
    void* storage = ::operator new(bytes, std::nothrow);
    if (storage == nullptr) support::fatal("memory allocation of {} bytes failed", bytes);
    return ElementVec(type, length, Storage(static_cast<std::byte*>(storage)));
}

ElementVec ElementVec::unit(std::uint64_t count) {
    return ElementVec(PrimitiveType::Unit, count, nullptr);
}

template <Element T>
ElementVec ElementVec::from_values(std::span<const T> values) {
    ElementVec vec = allocate(element_type_of<T>, values.size());
    // Skipped for an empty span, whose data pointer may be null.
    if (!values.empty()) std::memcpy(vec.storage_.get(), values.data(), values.size_bytes());
    return vec;
}

template ElementVec ElementVec::from_values(std::span<const bool>);
template ElementVec ElementVec::from_values(std::span<const std::int32_t>);
template ElementVec ElementVec::from_values(std::span<const std::int64_t>);
template ElementVec ElementVec::from_values(std::span<const float>);
template ElementVec ElementVec::from_values(std::span<const double>);

ElementVec ElementVec::repeated(std::uint64_t n) const {
    std::uint64_t length = 0;
    // A Unit vector has no bytes to copy; only its count is multiplied, and it uses its own
    // overflow message.
    if (type_ == PrimitiveType::Unit) {
        if (__builtin_mul_overflow(length_, n, &length)) {
            support::fatal("ElementVec::repeated length overflow");
        }
        return unit(length);
    }
    // The element count is checked here, and `allocate` then checks the byte count. For example, 2
    // × 2^63 overflows already at this line.
    if (__builtin_mul_overflow(length_, n, &length)) support::fatal("capacity overflow");
    ElementVec out = allocate(type_, length);
    // The result has zero bytes when n is 0 or the source is empty. In that case both storages may
    // be null, so nothing is copied.
    if (out.byte_size() == 0) return out;
    // Only the first copy of the source is written directly; `fill_by_doubling` then copies from
    // the output itself.
    std::memcpy(out.storage_.get(), storage_.get(), byte_size());
    fill_by_doubling(out.storage_.get(), byte_size(), out.byte_size());
    return out;
}

ElementVec ElementVec::broadcast(std::uint64_t n) const {
    support::check_eq(length_, std::uint64_t{1}, "ElementVec::broadcast requires a length-1 vec");
    if (type_ == PrimitiveType::Unit) return unit(n);
    const std::uint64_t width = element_width(type_);
    // Eight bytes of zeros cover the width of every non-Unit element type instantiated in this
    // file.
    static constexpr std::byte zero[8] = {};
    // Only the all-zero bit pattern takes the memset path. -0.0 has its sign bit set, so it falls
    // through to `repeated`.
    if (std::memcmp(storage_.get(), zero, width) == 0) {
        return element_vec_zeroed(AtomType::primitive(type_), n);
    }
    return repeated(n);
}

ElementVec element_vec_clone(const ElementVec& vec) {
    ElementVec out = ElementVec::allocate(vec.type_, vec.length_);
    // Same type and length give the same byte size, so `vec.byte_size()` equals `out.byte_size()`
    // here.
    if (out.byte_size() != 0) std::memcpy(out.storage_.get(), vec.storage_.get(), vec.byte_size());
    return out;
}

void element_vec_copy_from(ElementVec& dst, const ElementVec& src) {
    // The type is checked before the length, so a vector that mismatches in both reports the type.
    if (dst.type_ != src.type_) {
        support::fatal("element_vec_copy_from element type mismatch: dst {}, src {}",
                       AtomType::primitive(dst.type_), AtomType::primitive(src.type_));
    }
    support::check_eq(dst.length_, src.length_, "element_vec_copy_from length mismatch");
    // Equal types and lengths mean equal byte sizes, so the existing storage is overwritten
    // exactly and nothing is allocated.
    if (dst.byte_size() != 0) std::memcpy(dst.storage_.get(), src.storage_.get(), dst.byte_size());
}

std::optional<ScalarValue> element_vec_scalar(const ElementVec& vec, std::uint64_t position) {
    const std::uint64_t length = vec.length();
    // One element stands for every position, so i32s({7}) at position 5 gives I32(7). An empty
    // vector gives none even at 0.
    if (length == 1) {
        position = 0;
    } else if (position >= length) {
        return std::nullopt;
    }
    return visit_element_type(vec.element_type(), [&](auto type) {
        using T = typename decltype(type)::type;
        if constexpr (std::is_void_v<T>) {
            // Unit answers without touching storage. Unit(3) at 2 gives Unit, while at 3 the range
            // check above returns none.
            return ScalarValue::unit();
        } else {
            return ScalarValue::of(vec.values<T>()[position]);
        }
    });
}

ElementVec element_vec_zeroed(AtomType atom, std::uint64_t length) {
    ElementVec out = ElementVec::allocate(atom.element(), length);
    if (out.byte_size() != 0) std::memset(out.storage_.get(), 0, out.byte_size());
    return out;
}

std::optional<ScalarValue> element_vec_splat_value(const ElementVec& vec) {
    // Without this check, an empty vector would compute `0 - width` as the memcmp size.
    if (vec.length_ == 0) return std::nullopt;
    // Every element equals the next one exactly when all equal the first: one overlapping
    // comparison of the storage against itself shifted by one element.
    const std::uint64_t width = element_width(vec.type_);
    // For F32 values 2.5, 2.5, 3.5 (12 bytes), this compares bytes 0..8 with 4..12, and element 1
    // against element 2 differs. A single element compares zero bytes, so it is always a splat.
    if (width != 0 &&
        std::memcmp(vec.storage_.get(), vec.storage_.get() + width, vec.byte_size() - width) != 0) {
        return std::nullopt;
    }
    // Element 0 is read with its exact bits, so a NaN comes back with its payload.
    return element_vec_scalar(vec, 0);
}

std::optional<ElementVec> element_vec_concat(std::span<const ElementVec> vecs) {
    if (vecs.empty()) return std::nullopt;
    const PrimitiveType type = vecs.front().type_;
    std::uint64_t length = 0;
    // Types are all checked and lengths summed before any allocation, so a mismatch returns none
    // without allocating.
    for (const ElementVec& vec : vecs) {
        if (vec.type_ != type) return std::nullopt;
        if (__builtin_add_overflow(length, vec.length_, &length)) {
            if (type == PrimitiveType::Unit) support::fatal("ElementVec::concat length overflow");
            support::fatal("capacity overflow");
        }
    }
    // Unit parts need no storage; their counts simply add up, so Unit(2) and Unit(3) give Unit(5).
    if (type == PrimitiveType::Unit) return ElementVec::unit(length);
    ElementVec out = ElementVec::allocate(type, length);
    std::byte* next = out.storage_.get();
    for (const ElementVec& vec : vecs) {
        // Empty parts may hold null storage. Skipping them also keeps `next` unchanged for those
        // parts.
        if (vec.byte_size() == 0) continue;
        std::memcpy(next, vec.storage_.get(), vec.byte_size());
        next += vec.byte_size();
    }
    return out;
}

bool element_vec_eq(const ElementVec& a, const ElementVec& b) {
    if (a.type_ != b.type_ || a.length_ != b.length_) return false;
    // Equal type and length imply equal byte sizes. The zero case returns early because both
    // storages may be null.
    return a.byte_size() == 0 ||
           std::memcmp(a.storage_.get(), b.storage_.get(), a.byte_size()) == 0;
}

std::optional<ElementVec> element_vec_cast(const ElementVec& vec, PrimitiveType target) {
    if (!element_cast_supported(vec.type_, target)) return std::nullopt;
    // Same-type casts are a plain bitwise copy.
    if (vec.type_ == target) return element_vec_clone(vec);
    // The storage starts uninitialised; `cast_elements` writes all `vec.length_` converted values
    // into it.
    ElementVec out = ElementVec::allocate(target, vec.length_);
    // Unit is left out at each level on its own: the inner lambda's body must not name
    // `values<void>`, which would be checked with the outer type already known.
    visit_element_type(vec.type_, [&](auto from) {
        using From = typename decltype(from)::type;
        if constexpr (!std::is_void_v<From>) {
            visit_element_type(target, [&](auto to) {
                using To = typename decltype(to)::type;
                if constexpr (!std::is_void_v<To>) {
                    if constexpr (element_cast_defined<From, To>) {
                        cast_elements(vec.values<From>().data(), out.values_mut<To>().data(),
                                      vec.length_);
                    }
                }
            });
        }
    });
    return out;
}

void debug_fmt(support::DebugFormatter& f, const ElementVec& vec) {
    visit_element_type(vec.element_type(), [&](auto type) {
        using T = typename decltype(type)::type;
        if constexpr (std::is_void_v<T>) {
            // Unit prints only its count, for example Unit(3).
            f.tuple("Unit").field(vec.length()).finish();
        } else {
            std::vector<std::string> texts;
            texts.reserve(vec.length());
            // Each value is rendered through ScalarValue's display text, so `0.5f` prints as 0.5.
            for (T value : vec.values<T>()) texts.push_back(display_text(ScalarValue::of(value)));
            std::vector<support::DebugRaw> values;
            values.reserve(texts.size());
            for (const std::string& text : texts) values.push_back({text});
            f.tuple(debug_name(vec.element_type())).field(values).finish();
        }
    });
}

}  // namespace tindra
