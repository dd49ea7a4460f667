/*
 * Checks the run allocator against the header's rules: the order and alignment of each buffer in
 * the arena, the zeroed initial state of every kind of value, the fatal stops for shapes that
 * cannot exist, the `ArenaExhausted` sizes for refused or overflowing requests, and `copy_value`.
 * Most tests use a fixture that gives each test a fresh arena, so `arena.used()` and address
 * differences measure exactly what one allocation took. The layout tests trace the offsets byte by
 * byte, so any change to allocation order, alignment or cell sizes shows up as a failed offset.
 * Exhaustion cases each run on their own 1024-byte arena so the refused part is predictable.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/bump_arena.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/operator/allocator.hpp"

namespace tindra {
namespace {

using testing::events;
using testing::f32;
using testing::f32x2;
using testing::i32;
using testing::stream;
using testing::uniform;

// The size `ArenaExhausted` reports when a byte count overflows, and the edge value used to build
// shapes whose element counts cannot be counted.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
const AtomType f64 = AtomType::primitive(PrimitiveType::F64);
// A vector of zero lanes: an empty value for Uniform and Stream timing, a fatal stop for an event
// payload.
const AtomType f32x0 = AtomType::vector(PrimitiveType::F32, 0);
const AtomType unit = AtomType::primitive(PrimitiveType::Unit);

// Used only for alignment checks and for comparing buffer addresses by their distance apart.
std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Reads `bytes` raw bytes, so it also covers padding-free runs of several adjacent buffers.
bool all_zero(const void* data, std::uint64_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    return std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; });
}

// Each test gets its own 64 KiB arena, so used() starts at 0 and the first buffer starts at the
// arena's aligned beginning.
class AllocatorTest : public ::testing::Test {
protected:
    // Allocates with the default `Fill::Zeros`; a refused request is recorded as a non-fatal
    // failure.
    DataMut alloc(const PortType& type, std::uint64_t frames, std::uint64_t capacity) {
        auto value = alloc_for_type(arena, type, frames, capacity);
        EXPECT_TRUE(value.has_value());
        return *value;
    }

    support::BumpArena arena{1 << 16};
};

TEST_F(AllocatorTest, UniformValuesAreZeroedElementBuffers) {
    // Three F64 lanes take 3 × 8 = 24 bytes at 8-byte alignment; the 64 frames play no part for
    // Uniform timing.
    const DataMut value = alloc(uniform(PrimitiveType::F64, 3), 64, 0);
    const ElementSliceMut* slice = value.uniform();
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->element_type, PrimitiveType::F64);
    EXPECT_EQ(slice->count, 3u);
    EXPECT_EQ(address(slice->data) % 8, 0u);
    EXPECT_TRUE(all_zero(slice->data, 24));
    EXPECT_EQ(arena.used(), 24u);

    // No lanes, or Unit elements: a count without storage.
    const DataMut empty = alloc(uniform(PrimitiveType::F32, 0), 64, 0);
    EXPECT_EQ(empty.uniform()->count, 0u);
    // Four Unit lanes keep their count but get no storage; with the zero-lane cases, used() stays
    // at the 24 bytes of the first value.
    const DataMut units =
        alloc(PortType::atom(AtomType::vector(PrimitiveType::Unit, 4), Timing::Uniform), 64, 0);
    EXPECT_EQ(units.uniform()->count, 4u);
    EXPECT_EQ(units.uniform()->data, nullptr);
    const DataMut no_lanes = alloc(PortType::atom(f32x0, Timing::Uniform), 64, 0);
    EXPECT_EQ(no_lanes.uniform()->count, 0u);
    EXPECT_EQ(arena.used(), 24u);
}

TEST_F(AllocatorTest, StreamValuesAreInterleaved) {
    struct Case {
        PortType type;
        std::uint64_t frames;
        StreamShape shape;
        std::uint64_t count;
        std::uint64_t bytes;
    };
    // For example, the first case has 4 frames × 2 lanes = 8 elements × 4 bytes = 32 bytes. Unit
    // elements count 5 × 3 = 15 but take no bytes, and zero frames or zero lanes give a count of 0
    // and a null buffer.
    const Case cases[] = {
        {stream(PrimitiveType::F32, 2), 4, {1, 4, 2, 2}, 8, 32},
        {stream(PrimitiveType::F32, 2), 0, {1, 0, 2, 2}, 0, 0},
        {stream(PrimitiveType::Unit, 3), 5, {1, 5, 3, 3}, 15, 0},
        {stream(PrimitiveType::I64), 3, {1, 3, 1, 1}, 3, 24},
        {PortType::atom(f32x0, Timing::Stream), 8, {1, 8, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = arena.used();
        const DataMut value = alloc(c.type, c.frames, 0);
        const StreamMut* s = value.stream();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->shape, c.shape);
        EXPECT_EQ(s->backing.count, c.count);
        // Measured as the growth since this case began, so the cases can share the fixture's
        // arena.
        EXPECT_EQ(arena.used() - before, c.bytes);
        if (c.bytes == 0) {
            EXPECT_EQ(s->backing.data, nullptr);
        } else {
            EXPECT_TRUE(all_zero(s->backing.data, c.bytes));
        }
    }
}

TEST_F(AllocatorTest, AtomEventsInTheirPinnedOrder) {
    // Capacity 3, two F32 lanes: offsets 3 × 4 = 12 bytes at 0, payload 3 × 2 × 4 = 24 at 12,
    // permutation 12 at 36. The len cell is 8-aligned at 48, sorted takes one byte at 56, and
    // dropped is padded to 64, ending at 72.
    const DataMut value = alloc(events(PrimitiveType::F32, 2), 64, 3);
    const EventDataMut* e = value.atom_events();
    ASSERT_NE(e, nullptr);
    const auto* start = reinterpret_cast<const std::byte*>(e->envelope.offsets);
    EXPECT_EQ(address(start) % 8, 0u);  // the arena's first block
    EXPECT_EQ(reinterpret_cast<const std::byte*>(e->payload.data), start + 12);
    EXPECT_EQ(reinterpret_cast<const std::byte*>(e->envelope.permutation), start + 36);
    EXPECT_EQ(reinterpret_cast<const std::byte*>(e->envelope.cells.len), start + 48);
    EXPECT_EQ(reinterpret_cast<const std::byte*>(e->envelope.cells.sorted), start + 56);
    EXPECT_EQ(reinterpret_cast<const std::byte*>(e->envelope.cells.dropped), start + 64);
    EXPECT_EQ(arena.used(), 72u);

    EXPECT_EQ(e->lanes, 2u);
    EXPECT_EQ(e->payload.count, 6u);
    EXPECT_EQ(e->element_type(), PrimitiveType::F32);
    EXPECT_EQ(e->envelope.capacity, 3u);
    EXPECT_EQ(e->envelope.len(), 0u);
    EXPECT_TRUE(e->envelope.sorted());
    EXPECT_EQ(e->envelope.dropped(), 0u);
    EXPECT_EQ(e->envelope.window_start, 0u);
    // The widest frame window: start 0, length the largest u32.
    EXPECT_EQ(e->envelope.window_len, 4294967295u);
    // 48 bytes span offsets, payload and permutation; the cells are checked through their
    // accessors instead, since sorted starts true rather than zero.
    EXPECT_TRUE(all_zero(start, 48));
}

TEST_F(AllocatorTest, EmptyAndUnitEventBuffersHoldOnlyTheirCells) {
    const DataMut empty = alloc(events(PrimitiveType::I32), 64, 0);
    const EventEnvelope& envelope = empty.atom_events()->envelope;
    EXPECT_EQ(envelope.capacity, 0u);
    EXPECT_EQ(envelope.len(), 0u);
    EXPECT_TRUE(envelope.sorted());
    // len 8 bytes, sorted 1 byte padded to 16, dropped 8: 24 bytes, with no arrays at capacity 0.
    EXPECT_EQ(arena.used(), 24u);  // len, sorted and dropped

    const std::uint64_t before = arena.used();
    const DataMut units = alloc(events(PrimitiveType::Unit), 64, 4);
    EXPECT_EQ(units.atom_events()->payload.data, nullptr);
    EXPECT_EQ(units.atom_events()->payload.count, 4u);
    // Capacity 4: offsets 16 and permutation 16 bytes with no payload for Unit, then the same 24
    // bytes of cells; `before` is 24, already 8-aligned, so no padding is added.
    EXPECT_EQ(arena.used() - before, 16u + 16u + 24u);
}

TEST_F(AllocatorTest, StructuredEventsInTheirPinnedOrder) {
    const std::vector<AtomType> fields = {i32, f32x2};
    const DataMut value = alloc(PortType::structured(fields), 64, 10);
    const StructuredEventMut* e = value.structured_events();
    ASSERT_NE(e, nullptr);
    const StructuredEventColumns& record = *e->columns;
    const auto* start = reinterpret_cast<const std::byte*>(e->envelope.offsets);
    const auto at = [start](const void* p) {
        return reinterpret_cast<const std::byte*>(p) - start;
    };
    // Capacity 10: offsets, permutation and permutation_work take 40 bytes each (0, 40, 80), then
    // len at 120, sorted at 128 and dropped padded to 136.
    EXPECT_EQ(at(e->envelope.permutation), 40);
    EXPECT_EQ(at(record.permutation_work), 80);
    EXPECT_EQ(at(e->envelope.cells.len), 120);
    EXPECT_EQ(at(e->envelope.cells.sorted), 128);
    EXPECT_EQ(at(e->envelope.cells.dropped), 136);
    EXPECT_EQ(at(record.field_columns), 144);
    // Column storage starts right after the two FieldColumn entries that begin at 144: the i32
    // column takes 10 × 4 = 40 bytes, the f32x2 column 10 × 2 × 4 = 80, then come the field view
    // slots and last the columns record.
    const std::ptrdiff_t storage = 144 + 2 * static_cast<std::ptrdiff_t>(sizeof(FieldColumn));
    EXPECT_EQ(at(record.field_columns[0].elements.data), storage);
    EXPECT_EQ(at(record.field_columns[1].elements.data), storage + 40);
    EXPECT_EQ(at(record.field_views), storage + 120);
    EXPECT_EQ(at(&record), storage + 120 + 2 * static_cast<std::ptrdiff_t>(sizeof(FieldView)));

    EXPECT_EQ(record.field_count, 2u);
    // False because the f32x2 field has two lanes; the {i32, f32} pair below turns it true.
    EXPECT_FALSE(record.all_single_lane);
    EXPECT_EQ(record.field_columns[0].elements.element_type, PrimitiveType::I32);
    EXPECT_EQ(record.field_columns[0].elements.count, 10u);
    EXPECT_EQ(record.field_columns[1].elements.count, 20u);
    EXPECT_EQ(record.field_columns[1].lanes, 2u);
    EXPECT_TRUE(all_zero(record.field_columns[0].elements.data, 40));
    EXPECT_TRUE(all_zero(record.field_columns[1].elements.data, 80));
    // The view slots start as empty one-lane Unit views rather than views of the columns.
    for (const FieldView& view : std::span(record.field_views, 2)) {
        EXPECT_EQ(view.element_type, PrimitiveType::Unit);
        EXPECT_EQ(view.count, 0u);
        EXPECT_EQ(view.lanes, 1u);
    }
    EXPECT_EQ(e->envelope.len(), 0u);
    EXPECT_TRUE(e->envelope.sorted());
    EXPECT_EQ(e->envelope.window_len, 4294967295u);

    const std::vector<AtomType> single = {i32, f32};
    EXPECT_TRUE(
        alloc(PortType::structured(single), 64, 10).structured_events()->columns->all_single_lane);
    // A Unit field has no storage.
    const std::vector<AtomType> with_unit = {unit, i32};
    const DataMut units = alloc(PortType::structured(with_unit), 64, 10);
    EXPECT_EQ(units.structured_events()->columns->field_columns[0].elements.data, nullptr);
    EXPECT_EQ(units.structured_events()->columns->field_columns[0].elements.count, 10u);
}

TEST_F(AllocatorTest, BuffersAlignAfterOddSizedOnes) {
    // Three bytes of 1-byte alignment leave the front at an odd offset for the following buffers.
    ASSERT_NE(arena.allocate(3, 1), nullptr);
    const DataMut doubles = alloc(uniform(PrimitiveType::F64, 2), 64, 0);
    EXPECT_EQ(address(doubles.uniform()->data) % 8, 0u);
    const DataMut flags = alloc(uniform(PrimitiveType::Bool, 3), 64, 0);
    const DataMut ints = alloc(uniform(PrimitiveType::I32, 1), 64, 0);
    EXPECT_EQ(address(ints.uniform()->data) % 4, 0u);
    // Three Bool bytes end one byte short of a 4-byte boundary, so the i32 buffer is padded to
    // start 4 bytes after them.
    EXPECT_EQ(address(ints.uniform()->data) - address(flags.uniform()->data), 4u);
}

TEST_F(AllocatorTest, ReusedMemoryComesBackZeroed) {
    const DataMut first = alloc(uniform(PrimitiveType::F32, 4), 64, 0);
    std::memset(first.uniform()->data, 0xFF, 16);
    const DataMut dirty = alloc(events(PrimitiveType::I32), 64, 2);
    const auto typed = TypedEventDataMut<std::int32_t>::of(*dirty.atom_events());
    // Two pushes leave the envelope unsorted and the third goes past capacity 2, leaving non-zero
    // cells and elements in memory that the reset below hands out again.
    typed.push(9, 1);
    typed.push(3, 2);
    typed.push(5, 3);  // dropped
    ASSERT_FALSE(dirty.atom_events()->envelope.sorted());

    // Rewinding to the start returns the same addresses, so the zeros seen next come from the
    // allocator and not from untouched memory.
    arena.reset();
    const DataMut again = alloc(uniform(PrimitiveType::F32, 4), 64, 0);
    EXPECT_EQ(again.uniform()->data, first.uniform()->data);
    EXPECT_TRUE(all_zero(again.uniform()->data, 16));
    const DataMut events_again = alloc(events(PrimitiveType::I32), 64, 2);
    const EventEnvelope& envelope = events_again.atom_events()->envelope;
    EXPECT_EQ(envelope.offsets, dirty.atom_events()->envelope.offsets);
    EXPECT_EQ(envelope.len(), 0u);
    EXPECT_TRUE(envelope.sorted());
    EXPECT_EQ(envelope.dropped(), 0u);
    EXPECT_TRUE(all_zero(envelope.offsets, 8));
    EXPECT_TRUE(all_zero(events_again.atom_events()->payload.data, 8));

    // An unfilled dense buffer keeps what the memory held; event buffers start afresh anyway.
    arena.reset();
    // Dirties the first 64 bytes so that the next allocations land on 0xFF bytes.
    std::memset(arena.allocate(64, 8), 0xFF, 64);
    arena.reset();
    auto unfilled = alloc_shape(arena, UniformShape{4}, f32, Fill::Unfilled);
    ASSERT_TRUE(unfilled.has_value());
    EXPECT_EQ(unfilled->uniform()->data, first.uniform()->data);
    const auto* bytes = static_cast<const unsigned char*>(unfilled->uniform()->data);
    EXPECT_TRUE(std::all_of(bytes, bytes + 16, [](unsigned char b) { return b == 0xFF; }));
    // One lane of i32 over two events: 8 bytes of offsets and 8 of payload, both zeroed even
    // though `Fill::Unfilled` was asked for.
    auto unfilled_events = alloc_shape(arena, EventShape{false, 1, 2}, i32, Fill::Unfilled);
    ASSERT_TRUE(unfilled_events.has_value());
    EXPECT_TRUE(all_zero(unfilled_events->atom_events()->envelope.offsets, 8));
    EXPECT_TRUE(all_zero(unfilled_events->atom_events()->payload.data, 8));
}

TEST_F(AllocatorTest, ShapesThatCannotExistStop) {
    const std::vector<AtomType> no_fields;
    const std::vector<AtomType> empty_vector_field = {i32, f32x0};
    const std::vector<AtomType> wide_field = {i32, f32x2};
    EXPECT_FATAL(alloc_for_type(arena, PortType::atom(f32x0, Timing::Event), 8, 4),
                 "an event payload needs at least one lane");
    EXPECT_FATAL(alloc_structured_event(arena, 4, empty_vector_field),
                 "an event payload needs at least one lane");
    EXPECT_FATAL(alloc_structured_event(arena, 4, no_fields),
                 "a structured event needs at least one field");
    // Two lanes × (2^63) elements is 2^64, which cannot be counted in a u64.
    EXPECT_FATAL(alloc_structured_event(arena, u64_max / 2 + 1, wide_field),
                 "structured event field holds more than usize::MAX elements");
    // A product overflows, the sum overflows, the sum is u64::MAX (one more cannot be counted).
    for (const StreamShape shape :
         {StreamShape{1ull << 63, 1, 1, 3}, StreamShape{1ull << 63, 2, 1ull << 63, 2},
          StreamShape{1, 2, u64_max, 1}}) {
        // In the first shape 2^63 × (3 − 1) overflows, in the second two 2^63 terms sum to 2^64,
        // and in the third u64_max + 1 does.
        EXPECT_FATAL(alloc_shape(arena, shape, f32), "shape spans more than usize::MAX elements");
    }
    // Two lanes × (2^63) elements again overflows the count.
    EXPECT_FATAL(alloc_shape(arena, EventShape{false, 2, u64_max / 2 + 1}, f32),
                 "event shape holds more than usize::MAX elements");
    EXPECT_FATAL(alloc_shape(arena, EventShape{true, 2, 4}, f32),
                 "structured events are allocated via alloc_structured_event");
    // Every field is checked before anything is allocated.
    EXPECT_EQ(arena.used(), 0u);
}

// Every case gets a fresh 1024-byte arena, and the reported size is compared through the error's
// debug text.
TEST(Allocator, ExhaustionAndOverflowingSizesAreArenaExhausted) {
    using E = RunError::ArenaExhausted;
    struct Case {
        const char* name;
        std::function<std::expected<DataMut, RunError>(support::BumpArena&)> alloc;
        std::uint64_t bytes;
    };
    const std::vector<AtomType> fields = {i32, f64};
    // Traces: 200 × 8 = 1600 bytes; capacity 2^32 needs 2^32 × 4 = 2^34 bytes of offsets, the
    // first part refused; 2^62 × 4 overflows to u64_max. With F64 at capacity 63, 252 + 504 + 252
    // bytes of arrays and the 8-byte len cell fill all 1024 bytes, so the one-byte sorted cell is
    // refused. For the structured case, the f64 column of 48 × 8 = 384 bytes is the part refused.
    const Case cases[] = {
        {"uniform past the capacity",
         [](auto& a) { return alloc_for_type(a, uniform(PrimitiveType::F64, 200), 0, 0); }, 1600},
        {"stream elements overflow their bytes",
         [](auto& a) {
             // 2^62 elements × 8 bytes is 2^65, which overflows, so the size reported is u64_max.
             return alloc_shape(a, StreamShape{1, 1ull << 62, 1, 1}, f64);
         },
         u64_max},
        {"stream bytes above 2^63 − 1",
         [](auto& a) {
             // 2^60 × 8 = 2^63 bytes, one above 2^63 − 1, so the computed size itself is reported.
             return alloc_shape(a, StreamShape{1, 1ull << 60, 1, 1}, f64);
         },
         1ull << 63},
        {"event capacity past u32::MAX is not truncated",
         [](auto& a) { return alloc_for_type(a, events(PrimitiveType::F32), 0, 1ull << 32); },
         1ull << 34},
        {"event offsets overflow their bytes",
         [](auto& a) { return alloc_for_type(a, events(PrimitiveType::F32), 0, 1ull << 62); },
         u64_max},
        {"the span of u64::MAX elements has no byte size",
         [](auto& a) {
             // A span of u64_max − 1 + 1 = u64_max elements, whose byte size × 4 overflows.
             return alloc_shape(a, StreamShape{1, 2, u64_max - 1, 1}, f32);
         },
         u64_max},
        {"an event cell past the capacity",  // 1008 bytes of arrays and the len cell fit
         [](auto& a) { return alloc_for_type(a, events(PrimitiveType::F64), 0, 63); }, 1},
        {"a structured column past the capacity",
         [&](auto& a) { return alloc_structured_event(a, 48, fields); }, 384},
    };
    for (const Case& c : cases) {
        support::BumpArena arena(1024);
        const auto result = c.alloc(arena);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(support::debug_text(result.error()), support::debug_text(RunError(E{c.bytes})))
            << c.name;
    }
}

// Whether `copy` holds the elements of `original` in memory of its own.
template <typename T>
void expect_copied(const void* copy, const void* original, std::uint64_t count) {
    // A copy at the same address would pass the element comparison without being a copy.
    ASSERT_NE(copy, original);
    EXPECT_TRUE(std::equal(static_cast<const T*>(original), static_cast<const T*>(original) + count,
                           static_cast<const T*>(copy)));
}

TEST(Allocator, ACopiedValueReadsAsTheOriginalFromMemoryOfItsOwn) {
    support::BumpArena arena(1 << 12);
    const double uniform_values[] = {1.5, -2.0, 3.0};
    const float stream_values[] = {1, 2, 3, 4, 5, 6, 7};
    const std::uint32_t offsets[] = {1, 1, 4};
    const std::int32_t payload[] = {10, 11, 20, 21, 40, 41};
    const std::int32_t ids[] = {7, 8, 9};
    const float levels[] = {0.5f, 0.25f, 1.0f, 2.0f, 4.0f, 8.0f};
    const FieldView columns[] = {{PrimitiveType::I32, ids, 3, 1},
                                 {PrimitiveType::F32, levels, 6, 2}};

    // Three F64 elements, copied into 24 fresh bytes.
    const DataRef uniform_value = ElementSlice{PrimitiveType::F64, uniform_values, 3};
    const auto copied_uniform = copy_value(arena, uniform_value);
    ASSERT_TRUE(copied_uniform.has_value());
    EXPECT_EQ(copied_uniform->uniform()->count, 3u);
    expect_copied<double>(copied_uniform->uniform()->data, uniform_values, 3);

    // Two channels of frames three elements apart: the shape as it is, every backing element.
    const StreamShape strided{1, 3, 3, 2};
    const DataRef stream_value =
        StreamRef{ElementSlice{PrimitiveType::F32, stream_values, 7}, strided};
    // The shape is carried over unchanged, and all 7 backing elements are copied.
    const auto copied_stream = copy_value(arena, stream_value);
    ASSERT_TRUE(copied_stream.has_value());
    EXPECT_EQ(copied_stream->stream()->shape, strided);
    expect_copied<float>(copied_stream->stream()->backing.data, stream_values, 7);

    // Two lanes, base 1 and capacity 8, which the copy must keep as they are.
    const DataRef atom_value =
        EventDataRef::from_parts(ElementSlice{PrimitiveType::I32, payload, 6}, offsets, 2, 1, 8);
    const auto copied_atoms = copy_value(arena, atom_value);
    ASSERT_TRUE(copied_atoms.has_value());
    const EventDataRef& atoms = *copied_atoms->atom_events();
    EXPECT_EQ(atoms.lanes, 2u);
    EXPECT_EQ(atoms.base, 1u);
    EXPECT_EQ(atoms.capacity, 8u);
    ASSERT_EQ(atoms.offsets.size(), 3u);
    expect_copied<std::uint32_t>(atoms.offsets.data(), offsets, 3);
    expect_copied<std::int32_t>(atoms.payload.data, payload, 6);

    // Rows 1 and 2 of three: the columns whole, so that the rows stay where the view reads them.
    StructuredEventRef rows{std::span(offsets).subspan(1), columns, nullptr, 2, 1, 2, 0, 4};
    // The offsets start at the second entry while the field columns are passed whole, so the
    // copied rows stay at the column positions the view reads.
    const auto copied_rows = copy_value(arena, DataRef(rows));
    ASSERT_TRUE(copied_rows.has_value());
    const StructuredEventRef& structured = *copied_rows->structured_events();
    EXPECT_EQ(structured.row_start, 1u);
    EXPECT_EQ(structured.row_count, 2u);
    EXPECT_EQ(structured.capacity, 4u);
    expect_copied<std::uint32_t>(structured.offsets.data(), offsets + 1, 2);
    ASSERT_NE(structured.field_views, columns);
    EXPECT_EQ(structured.field_views[1].lanes, 2u);
    expect_copied<std::int32_t>(structured.field_views[0].data, ids, 3);
    expect_copied<float>(structured.field_views[1].data, levels, 6);
    // Row 1 of the view is column row 2 because row_start is 1; levels row 2 is {4.0, 8.0}, so
    // lane 1 reads 8.0.
    EXPECT_EQ(structured.field<float>(1).row(1)[1], 8.0f);

    // Nothing to copy takes nothing; the kept end serves without moving the front.
    const std::uint64_t used = arena.used();
    const AtomType types[] = {i32};
    ASSERT_TRUE(copy_value(arena, DataRef(ElementSlice{PrimitiveType::Unit, nullptr, 4})));
    ASSERT_TRUE(copy_value(arena, DataRef(StructuredEventRef::of_types(types, 0, 4))));
    EXPECT_EQ(arena.used(), used);
    const support::BumpArena::Mark front = arena.mark();
    // The Kept end serves from the back of the arena, so the front mark stays where it was.
    const auto kept = copy_value(arena, uniform_value, support::ArenaEnd::Kept);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(arena.mark().used, front.used);
    // 3 F64 = 24 bytes, placed flush against the arena's capacity.
    EXPECT_EQ(address(kept->uniform()->data), address(arena.address({arena.capacity() - 24})));

    // 28 bytes hold the 12 bytes of offsets, but the 24-byte payload starting at 12 would end at
    // 36, so 24 is the size reported.
    support::BumpArena tiny(28);
    const auto refused = copy_value(tiny, atom_value);  // the offsets fit, the payload does not
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(support::debug_text(refused.error()),
              support::debug_text(RunError(RunError::ArenaExhausted{24})));
}

}  // namespace
}  // namespace tindra
