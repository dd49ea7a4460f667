#include "tindra/io/element_slice.hpp"

#include "support/fatal.hpp"

namespace tindra {
namespace {

template <typename Slice, typename Byte>
Slice subslice_of(const Slice& slice, std::uint64_t begin, std::uint64_t length) {
    support::check_span(begin, length, slice.count);
    Slice out = slice;
    out.count = length;
    // Unit data has no width, and its pointer may be null: only the count changes.
    if (length != 0 && slice.element_type != PrimitiveType::Unit) {
        out.data = static_cast<Byte*>(slice.data) + begin * element_width(slice.element_type);
    }
    return out;
}

}  // namespace

ElementSlice ElementSlice::subslice(std::uint64_t begin, std::uint64_t length) const {
    return subslice_of<ElementSlice, const std::byte>(*this, begin, length);
}

ElementSliceMut ElementSliceMut::subslice(std::uint64_t begin, std::uint64_t length) const {
    return subslice_of<ElementSliceMut, std::byte>(*this, begin, length);
}

}  // namespace tindra
