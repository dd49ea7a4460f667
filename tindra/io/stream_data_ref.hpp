// Typed dense views, for kernels written once per element type T (bool, i32, i64, f32, f64):
//   ChannelRef<T> / ChannelMut<T>      one channel: frame f is element f·stride from `data`;
//   StreamDataRef<T> / StreamDataMut<T> a strided stream: backing pointer, count and StreamShape;
//   TypedDataRef<T> / TypedDataMut<T>  Uniform (one value per channel), Stream or Event;
// with the channel access (`channel`, `into_channel`), the channel iterators, `last_values`,
// the channel copy with broadcast (`copy_from`), `slice` and the stream `fill`. Views own and
// allocate nothing; they are copied freely within one block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

#include "support/fatal.hpp"
#include "tindra/data_type/primitive_type.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/io/event_data_mut.hpp"
#include "tindra/io/event_data_ref.hpp"
#include "tindra/io/stream_data_shape.hpp"

namespace tindra {

namespace detail {

[[noreturn, gnu::cold]] void fail_channel_slice();

// Frames [start, end) of a channel: the same stride, `data` moved start·stride elements (kept
// when the range is empty).
template <typename Channel>
Channel slice_channel(const Channel& channel, std::uint64_t start, std::uint64_t end) {
    if (!(start <= end && end <= channel.frame_count)) fail_channel_slice();
    Channel out = channel;
    if (start != end) out.data += start * channel.stride;
    out.frame_count = end - start;
    return out;
}

// Adapts a generator with `std::optional<V> next()` to range-for.
template <typename Generator, typename Value>
class NextIterator {
public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;

    NextIterator() = default;
    explicit NextIterator(Generator* generator)
        : generator_(generator), current_(generator->next()) {}

    const Value& operator*() const { return *current_; }
    NextIterator& operator++() {
        current_ = generator_->next();
        return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !current_.has_value(); }

private:
    Generator* generator_ = nullptr;
    std::optional<Value> current_;
};

}  // namespace detail

// One channel, read.
template <Element T>
struct ChannelRef {
    const T* data = nullptr;  // frame 0; never read when `frame_count` is 0
    std::uint64_t frame_count = 0;
    std::uint64_t stride = 0;  // may be 0: one value repeated over all frames

    const T& operator[](std::uint64_t frame) const { return data[frame * stride]; }

    // Frames [start, end); stops with "assertion failed: start <= end && end <=
    // self.frame_count" otherwise.
    ChannelRef slice(std::uint64_t start, std::uint64_t end) const {
        return detail::slice_channel(*this, start, end);
    }
};

// One channel, written. Its stride is 0 only when it has at most one frame.
template <Element T>
struct ChannelMut {
    T* data = nullptr;
    std::uint64_t frame_count = 0;
    std::uint64_t stride = 0;

    T& operator[](std::uint64_t frame) const { return data[frame * stride]; }

    ChannelRef<T> as_const() const { return {data, frame_count, stride}; }

    ChannelMut slice(std::uint64_t start, std::uint64_t end) const {
        return detail::slice_channel(*this, start, end);
    }

    // Copies `source` frame by frame. A one-frame source is broadcast into every frame; other
    // frame counts must be equal (an equality assertion, source count first).
    void copy_from(ChannelRef<T> source) const {
        if (source.frame_count == 1) {
            const T value = source.data[0];
            if (stride == 1) {
                std::fill_n(data, frame_count, value);
            } else {
                for (std::uint64_t f = 0; f < frame_count; ++f) data[f * stride] = value;
            }
            return;
        }
        support::check_eq(source.frame_count, frame_count);
        if (frame_count == 0) return;
        if (stride == 1 && source.stride == 1) {
            std::memmove(data, source.data, frame_count * sizeof(T));
            return;
        }
        for (std::uint64_t f = 0; f < frame_count; ++f) data[f * stride] = source[f];
    }
};

// A stream of T, read: the backing (pointer and element count) and its shape.
template <Element T>
struct StreamDataRef {
    const T* data = nullptr;
    std::uint64_t count = 0;
    StreamShape shape;

    // Frames [start, end), the backing trimmed to exactly their span.
    StreamDataRef slice_frames(std::uint64_t start, std::uint64_t end) const {
        const StreamSlice slice = slice_stream(shape, count, start, end);
        return {data + slice.begin, slice.count, slice.shape};
    }
};

// A stream of T, written.
template <Element T>
struct StreamDataMut {
    T* data = nullptr;
    std::uint64_t count = 0;
    StreamShape shape;

    StreamDataRef<T> as_const() const { return {data, count, shape}; }

    // Writes `value` into every frame of every channel: one bulk fill when the shape covers the
    // backing exactly (frame_count × channels elements), else channel by channel. The shape is
    // trusted to fit its backing.
    void fill(T value) const {
        std::uint64_t covered = 0;
        if (!__builtin_mul_overflow(shape.frame_count, shape.channels, &covered) &&
            covered == count) {
            std::fill_n(data, count, value);
            return;
        }
        if (shape.channels == 0 || shape.frame_count == 0) return;
        for (std::uint64_t c = 0; c < shape.channels; ++c) {
            T* channel = data + c * shape.channel_stride;
            if (shape.frame_stride == 1) {
                std::fill_n(channel, shape.frame_count, value);
            } else {
                for (std::uint64_t f = 0; f < shape.frame_count; ++f) {
                    channel[f * shape.frame_stride] = value;
                }
            }
        }
    }
};

// Walks the channels of dense data in order. Read walks test each channel against its backing
// exactly as `channel` does; write walks trust the shape.
template <typename Channel>
class ChannelIter {
public:
    using Pointer = decltype(Channel::data);
    static constexpr bool writable = !std::is_const_v<std::remove_pointer_t<Pointer>>;

    // One one-frame channel per value.
    static ChannelIter uniform(Pointer values, std::uint64_t count) {
        ChannelIter it;
        it.data_ = values;
        it.count_ = count;
        it.uniform_ = true;
        return it;
    }
    static ChannelIter stream(Pointer backing, std::uint64_t count, const StreamShape& shape) {
        ChannelIter it;
        it.data_ = backing;
        it.count_ = count;
        it.shape_ = shape;
        return it;
    }

    std::optional<Channel> next() {
        if (uniform_) {
            if (next_ == count_) return std::nullopt;
            return Channel{data_ + next_++, 1, 1};
        }
        if (next_ == shape_.channels) return std::nullopt;
        const std::uint64_t index = next_++;
        if (shape_.frame_count == 0) return Channel{data_, 0, shape_.frame_stride};
        std::uint64_t start = 0;
        if constexpr (writable) {
            start = index * shape_.channel_stride;
        } else {
            start = read_channel_start(shape_, count_, index);
        }
        return Channel{data_ + start, shape_.frame_count, shape_.frame_stride};
    }

    detail::NextIterator<ChannelIter, Channel> begin() {
        return detail::NextIterator<ChannelIter, Channel>(this);
    }
    std::default_sentinel_t end() const { return {}; }

private:
    ChannelIter() = default;

    Pointer data_ = nullptr;
    std::uint64_t count_ = 0;  // uniform values, or the backing's elements
    StreamShape shape_;
    std::uint64_t next_ = 0;
    bool uniform_ = false;
};

template <Element T>
using ChannelRefIter = ChannelIter<ChannelRef<T>>;
template <Element T>
using ChannelMutIter = ChannelIter<ChannelMut<T>>;

// The value at the last frame of each channel that has frames, in channel order, over any walk
// of channels with `std::optional<ChannelRef<T>> next()`.
template <Element T, typename Channels = ChannelRefIter<T>>
class LastValues {
public:
    explicit LastValues(Channels channels) : channels_(channels) {}

    std::optional<T> next() {
        while (std::optional<ChannelRef<T>> channel = channels_.next()) {
            if (channel->frame_count != 0) return (*channel)[channel->frame_count - 1];
        }
        return std::nullopt;
    }

    // Passes over `n` values, then gives the next one (none when the channels run out).
    std::optional<T> nth(std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!next()) return std::nullopt;
        }
        return next();
    }

    detail::NextIterator<LastValues, T> begin() {
        return detail::NextIterator<LastValues, T>(this);
    }
    std::default_sentinel_t end() const { return {}; }

private:
    Channels channels_;
};

namespace detail {

// The three cases of a typed view, in timing order: Uniform, Stream, Event.
template <typename UniformCase, typename StreamCase, typename EventCase>
class TypedCases {
public:
    using Uniform = UniformCase;
    using Stream = StreamCase;
    using Event = EventCase;

    TypedCases(Uniform values) : cases_(values) {}
    TypedCases(Stream stream) : cases_(stream) {}
    TypedCases(Event events) : cases_(events) {}

    Timing timing() const { return static_cast<Timing>(cases_.index()); }
    const Uniform* uniform() const { return std::get_if<Uniform>(&cases_); }
    const Stream* stream() const { return std::get_if<Stream>(&cases_); }
    const Event* event() const { return std::get_if<Event>(&cases_); }

protected:
    // The stream of dense data that is not uniform; event data stops with the channels guard.
    const Stream& dense_stream() const {
        if (const Stream* s = stream()) return *s;
        support::fatal_message(guard_text::channels);
    }

private:
    std::variant<Uniform, Stream, Event> cases_;
};

}  // namespace detail

// Dense or event data of element type T, read.
template <Element T>
class TypedDataRef
    : public detail::TypedCases<std::span<const T>, StreamDataRef<T>, TypedEventDataRef<T>> {
public:
    using Value = T;
    using detail::TypedCases<std::span<const T>, StreamDataRef<T>,
                             TypedEventDataRef<T>>::TypedCases;
    using typename TypedDataRef::TypedCases::Stream;
    using typename TypedDataRef::TypedCases::Uniform;

    // Channel `index`: a uniform value as one frame, or a stream channel tested against its
    // backing. Event data stops with the channels guard.
    ChannelRef<T> channel(std::uint64_t index) const {
        if (const Uniform* values = this->uniform()) {
            support::check_index(index, values->size());
            return {values->data() + index, 1, 1};
        }
        const Stream& s = this->dense_stream();
        check_channel_index(index, s.shape.channels, "channel");
        if (s.shape.frame_count == 0) return {s.data, 0, s.shape.frame_stride};
        return {s.data + read_channel_start(s.shape, s.count, index), s.shape.frame_count,
                s.shape.frame_stride};
    }

    ChannelRefIter<T> iter_channels() const {
        if (const Uniform* values = this->uniform()) {
            return ChannelRefIter<T>::uniform(values->data(), values->size());
        }
        const Stream& s = this->dense_stream();
        return ChannelRefIter<T>::stream(s.data, s.count, s.shape);
    }

    LastValues<T> last_values() const { return LastValues<T>(iter_channels()); }
};

// Dense or event data of element type T, written.
template <Element T>
class TypedDataMut
    : public detail::TypedCases<std::span<T>, StreamDataMut<T>, TypedEventDataMut<T>> {
public:
    using Value = T;
    using detail::TypedCases<std::span<T>, StreamDataMut<T>, TypedEventDataMut<T>>::TypedCases;
    using typename TypedDataMut::TypedCases::Uniform;

    // Channel 0, whatever the channel count.
    ChannelMut<T> into_channel() const {
        if (const Uniform* values = this->uniform()) {
            support::check_index(0, values->size());
            return {values->data(), 1, 1};
        }
        const auto& s = this->dense_stream();
        check_channel_index(0, s.shape.channels, "into_channel");
        if (s.shape.frame_count == 0) return {s.data, 0, s.shape.frame_stride};
        check_first_channel(s.shape, s.count);
        return {s.data, s.shape.frame_count, s.shape.frame_stride};
    }
};

static_assert(std::is_trivially_copyable_v<TypedDataRef<float>> &&
              std::is_trivially_copyable_v<TypedDataMut<float>> &&
              std::is_trivially_copyable_v<ChannelRefIter<float>> &&
              std::is_trivially_copyable_v<LastValues<float>>);

}  // namespace tindra
