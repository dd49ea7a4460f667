/*
 * Builds and copies JSON value trees whose nodes, texts and member arrays all live in one block
 * store per tree. `TreeStore` hands out memory front to back from blocks that double in size up to
 * 4 MiB, and it frees them only when the whole store goes. `TreeBuilder::read` drives the pull
 * reader without recursion, keeping a stack of open containers. It holds their items on scratch
 * vectors until each container closes, then moves them contiguously into the store, sorting object
 * members and keeping the last of equal keys. A top-level string, array or object takes ownership
 * of the store. Copying measures the content with `content_bytes` and deep-copies it into a fresh
 * store of that size.
 */
#include "support/json/value.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "support/io/buffered_reader.hpp"

namespace support::json {

// `TreeBuilder::read` charges the bound with `sizeof(JsonMember)` and `sizeof(JsonValue)`, so
// these sizes are the per-item costs the header documents.
static_assert(sizeof(JsonValue) == 16 && sizeof(JsonMember) == 32,
              "the bound of a tree counts 16 bytes an element and 32 a member");

namespace detail {

// The blocks a tree lives in, handed out front to back and given back together.
class TreeStore : public TreeStoreHead {
public:
    // `first_block`: the bytes of the first block (later ones double, up to a limit).
    explicit TreeStore(std::size_t first_block) : next_block_(std::max<std::size_t>(first_block, 64)) {}

    // Room for `count` values of T, side by side, uninitialised.
    template <typename T>
    T* allocate(std::size_t count) {
        static_assert(alignof(T) <= node_align);
        const std::size_t bytes = count * sizeof(T);
        // Gives the bytes to the next multiple of 8. For example, a cursor ending in 0x...5 gets
        // pad 3. A null cursor with a null end leaves zero room, so the first request always
        // grows.
        const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(cursor_)) % node_align;
        // A fresh block's start needs no pad, and `grow` makes it at least `bytes + node_align`
        // long, so `take` below cannot grow again.
        if (pad + bytes > static_cast<std::size_t>(end_ - cursor_)) grow(bytes);  // aligned
        else cursor_ += pad;
        return static_cast<T*>(take(bytes));
    }

    // A copy of `text`, valid while the store lives.
    const char* copy_text(std::string_view text) {
        // An empty text takes no bytes, and `{nullptr, 0}` is still a valid empty view.
        if (text.empty()) return nullptr;
        // Text is taken unpadded; the next `allocate` pads again before placing nodes.
        auto* bytes = static_cast<char*>(take(text.size()));
        std::memcpy(bytes, text.data(), text.size());
        return bytes;
    }

private:
    static constexpr std::size_t node_align = 8;
    // Doubling stops here. Only a single request larger than this gets a larger block.
    static constexpr std::size_t largest_block = std::size_t{4} << 20;

    void* take(std::size_t bytes) {
        if (bytes > static_cast<std::size_t>(end_ - cursor_)) grow(bytes);
        void* p = cursor_;
        cursor_ += bytes;
        return p;
    }

    void grow(std::size_t bytes) {
        // For example, with a 16 KiB first block the later blocks are 32, 64, … up to 4096 KiB. A
        // 5 MiB request still gets 5 MiB + 8 bytes.
        const std::size_t size = std::max(next_block_, bytes + node_align);
        next_block_ = std::min(2 * next_block_, largest_block);
        if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 4);
        blocks_.push_back(Block::make(size));
        // Whatever was left in the previous block is abandoned. That block stays in `blocks_`
        // because nodes already point into it.
        cursor_ = blocks_.back().data;
        end_ = cursor_ + blocks_.back().size;
    }

    // A block from the heap, or past `huge_bytes` mapped on its own, aligned to and advised for
    // huge pages: a large tree then takes one page fault for 2 MiB instead of one for 4 KiB, which
    // is most of the time a fresh tree costs.
    struct Block {
        static constexpr std::size_t huge_bytes = std::size_t{2} << 20;

        static Block make(std::size_t size) {
            if (size < huge_bytes) return Block{new std::byte[size], size, false};
            // Rounds up to a multiple of 2 MiB: 5 MiB + 8 becomes 6 MiB.
            const std::size_t rounded = (size + huge_bytes - 1) / huge_bytes * huge_bytes;
            // Maps 2 MiB more than needed so that a 2 MiB-aligned start with `rounded` bytes after
            // it surely lies inside the mapping.
            void* mapped = ::mmap(nullptr, rounded + huge_bytes, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) throw std::bad_alloc();
            auto* const base = static_cast<std::byte*>(mapped);
            // `lead` is the distance from `base` to the next 2 MiB boundary, in [0, 2 MiB). If
            // `base` sits 1.5 MiB past a boundary, `lead` is 0.5 MiB, and 1.5 MiB is unmapped
            // after the kept region.
            const std::size_t lead = (0 - reinterpret_cast<std::uintptr_t>(base)) % huge_bytes;
            if (lead != 0) ::munmap(base, lead);
            // Trims the tail, so exactly `rounded` bytes starting at an aligned address stay
            // mapped. That is the size the destructor later unmaps.
            if (huge_bytes - lead != 0) ::munmap(base + lead + rounded, huge_bytes - lead);
            ::madvise(base + lead, rounded, MADV_HUGEPAGE);
            return Block{base + lead, rounded, true};
        }

        Block(std::byte* d, std::size_t s, bool m) : data(d), size(s), mapped(m) {}
        // Nulls the source so only one `Block` frees the memory, which the vector relies on when
        // it relocates blocks.
        Block(Block&& other) noexcept
            : data(std::exchange(other.data, nullptr)), size(other.size), mapped(other.mapped) {}
        Block& operator=(Block&&) = delete;
        ~Block() {
            if (data == nullptr) return;
            if (mapped)
                ::munmap(data, size);
            else
                delete[] data;
        }

        std::byte* data;
        std::size_t size;
        // Chooses between `munmap` and `delete[]` in the destructor.
        bool mapped;
    };

    // Every block of the tree. Destroying the store frees them all at once; nodes inside are never
    // destroyed one by one.
    std::vector<Block> blocks_;
    std::byte* cursor_ = nullptr;
    std::byte* end_ = nullptr;
    // Size of the next block, doubled after each `grow`.
    std::size_t next_block_;
};

}  // namespace detail

namespace {

using detail::TreeStore;

// Keys are short: compared byte by byte (as unsigned bytes), without a call.
bool key_less(std::string_view a, std::string_view b) {
    // Ordering is by unsigned byte, then shorter first. So "ab" < "abc", and "\xff" sorts after
    // "a". This matches `std::string_view` ordering, whose `char_traits<char>` compares as
    // `unsigned char`, so `settle_order` and `find` agree with it.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// Requires strictly increasing keys, so any duplicate makes an object unsettled. Empty and
// one-member spans count as settled.
bool is_settled(std::span<const JsonMember> members) {
    for (std::size_t i = 1; i < members.size(); ++i) {
        if (!key_less(members[i - 1].key, members[i].key)) return false;
    }
    return true;
}

// Objects of up to this many members are ordered in place by insertion.
constexpr std::size_t small_object = 16;

// Orders `members` by key in place, equal keys in the order they came in (insertion).
void order_small(std::span<JsonMember> members) {
    for (std::size_t i = 1; i < members.size(); ++i) {
        // Because the test is strict, equal keys never pass each other, which keeps the sort
        // stable.
        if (!key_less(members[i].key, members[i - 1].key)) continue;
        JsonMember moving = std::move(members[i]);
        std::size_t j = i;
        for (; j > 0 && key_less(moving.key, members[j - 1].key); --j)
            members[j] = std::move(members[j - 1]);
        members[j] = std::move(moving);
    }
}

// The places of the members in the order of their keys' unsigned bytes, of equal keys the one
// that came last. `order` is scratch.
void settle_order(std::span<const JsonMember> members, std::vector<std::uint32_t>& order) {
    // Sorts indices, not members, so each member is later moved just once.
    const std::size_t count = members.size();
    order.resize(count);
    for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(k);
    // Keys, then places: equal keys keep the order they came in.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = members[a].key.compare(members[b].key);
        // The index tie-break makes equal keys come out in input order, even though `std::sort` is
        // unstable.
        return c < 0 || (c == 0 && a < b);
    });
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // Within a run of equal keys, only the last, which has the highest index, survives. For
        // keys b, a, b at 0, 1, 2, the sorted order is 1, 0, 2, and 0 is dropped to give 1, 2.
        const bool replaced = k + 1 < count && members[order[k + 1]].key == members[order[k]].key;
        if (!replaced) order[kept++] = order[k];
    }
    order.resize(kept);
}

// The bytes a copy of the content of `value` takes in a store, room for alignment included.
std::size_t content_bytes(const JsonValue& value) {
    // Texts need no alignment. Each array or object adds 8 bytes, enough for the at most 7 bytes
    // of pad its single `allocate` may need, so a store of this size holds the whole copy in its
    // first block.
    switch (value.kind()) {
        case JsonKind::String: return value.as_string().size();
        case JsonKind::Array: {
            std::size_t bytes = 8 + value.as_array().size() * sizeof(JsonValue);
            for (const JsonValue& element : value.as_array()) bytes += content_bytes(element);
            return bytes;
        }
        case JsonKind::Object: {
            std::size_t bytes = 8 + value.as_object().size() * sizeof(JsonMember);
            for (const JsonMember& member : value.as_object())
                bytes += member.key.size() + content_bytes(member.value);
            return bytes;
        }
        default: return 0;
    }
}

}  // namespace

namespace detail {

// What makes and copies the nodes of a store (the friend of `JsonValue` that sets their fields).
class TreeBuilder {
public:
    // Clamping to the 32-bit maximum keeps every text length, element count and member count
    // inside the 32-bit `size_`, because each byte of text and each 16- or 32-byte item is charged
    // against it.
    TreeBuilder(JsonReader& reader, std::uint64_t bound)
        : reader_(reader),
          bound_(std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max())),
          left_(bound_) {}

    std::expected<JsonValue, ReadError> read();

    static JsonValue text_node(TreeStore& store, std::string_view text) {
        return node(JsonKind::String, text.size(), {.text = store.copy_text(text)});
    }
    static JsonValue array_node(const JsonValue* elements, std::size_t count) {
        return node(JsonKind::Array, count, {.elements = elements});
    }
    static JsonValue object_node(const JsonMember* members, std::size_t count) {
        return node(JsonKind::Object, count, {.members = members});
    }
    // `size` is cut to 32 bits. The callers keep it in range through the bound or through the
    // sizes of existing trees.
    static JsonValue node(JsonKind kind, std::size_t size, JsonValue::Payload payload) {
        JsonValue node;
        node.kind_ = kind;
        node.size_ = static_cast<std::uint32_t>(size);
        node.payload_ = payload;
        return node;
    }
    // Stores the raw 64 bits; `as_number` reinterprets them according to `class_`.
    static JsonValue number_node(const Number& number) {
        JsonValue node;
        node.kind_ = JsonKind::Number;
        node.class_ = number.number_class();
        node.payload_.bits = number.as_unsigned();  // the bits of every class
        return node;
    }

    // `node`, a text, array or object whose content lies in `store`, as the value that owns it.
    static JsonValue owner(std::unique_ptr<TreeStore> store, JsonValue node) {
        store->root = node.payload_;
        node.payload_.store = store.release();
        node.owner_ = true;
        return node;
    }

    // A node in `store` with the content of `value`.
    static JsonValue copy(TreeStore& store, const JsonValue& value) {
        // Recursion depth equals the tree's depth. Keys are copied in their existing order, which
        // is already sorted and unique.
        switch (value.kind()) {
            case JsonKind::String: return text_node(store, value.as_string());
            case JsonKind::Array: return copy_elements(store, value.as_array());
            case JsonKind::Object: {
                const JsonObject members = value.as_object();
                JsonMember* out = store.allocate<JsonMember>(members.size());
                for (std::size_t i = 0; i < members.size(); ++i) {
                    // Nodes are placement-constructed into raw store memory. No node inside a
                    // store is an owner, so never running their destructors frees nothing that
                    // would be lost.
                    new (out + i) JsonMember{copy_key(store, members[i].key),
                                             copy(store, members[i].value)};
                }
                return object_node(out, members.size());
            }
            // Null, bool and number nodes carry their whole value in the payload. `owner_` keeps
            // its default false.
            default: {
                JsonValue node;
                node.payload_ = value.payload_;
                node.kind_ = value.kind_;
                node.class_ = value.class_;
                return node;
            }
        }
    }
    static JsonValue copy_elements(TreeStore& store, JsonArray elements) {
        JsonValue* out = store.allocate<JsonValue>(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i)
            new (out + i) JsonValue(copy(store, elements[i]));
        return array_node(out, elements.size());
    }
    // An empty key becomes `{nullptr, 0}`.
    static std::string_view copy_key(TreeStore& store, std::string_view key) {
        return {store.copy_text(key), key.size()};
    }

private:
    // An array or object being read: its items so far are the ones of the builder's stack of
    // elements or of members from `first` on.
    struct OpenContainer {
        bool object = false;
        // Index in `elements_` (array) or `members_` (object) where this container's items begin.
        // Items above it belong to this container until it closes.
        std::size_t first = 0;
    };

    std::unexpected<ReadError> too_large() const {
        return std::unexpected(reader_.fail(ReadError::too_large(bound_)));
    }
    // Counts `bytes` more; false when they would pass the bound.
    bool take(std::uint64_t bytes) {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }
    // Reads the scalar of `kind` at the reader's position.
    std::expected<JsonValue, ReadError> read_scalar(JsonKind kind);
    // Opens a member whose key has just been read.
    bool open_member(std::string_view key);
    // The object of the members from `first` on, which leave the stack.
    JsonValue close_object(std::size_t first);

    JsonReader& reader_;
    std::uint64_t bound_;
    std::uint64_t left_;
    std::unique_ptr<TreeStore> store_ = std::make_unique<TreeStore>(std::size_t{16} << 10);
    std::vector<OpenContainer> open_;
    std::vector<JsonValue> elements_;
    std::vector<JsonMember> members_;
    std::vector<std::uint32_t> order_;
};

std::expected<JsonValue, ReadError> TreeBuilder::read_scalar(JsonKind kind) {
    switch (kind) {
        case JsonKind::Null: {
            if (auto done = reader_.read_null(); !done)
                return std::unexpected(std::move(done.error()));
            return JsonValue();
        }
        case JsonKind::Bool: {
            auto b = reader_.read_bool();
            if (!b) return std::unexpected(std::move(b.error()));
            return JsonValue(*b);
        }
        case JsonKind::Number: {
            auto n = reader_.read_number();
            if (!n) return std::unexpected(std::move(n.error()));
            return number_node(*n);
        }
        // Text bytes are charged before they are copied into the store.
        default: {  // a string: arrays and objects open containers instead
            auto s = reader_.read_string();
            if (!s) return std::unexpected(std::move(s.error()));
            if (!take(s->size())) return too_large();
            return text_node(*store_, *s);
        }
    }
}

// The member is pushed with a null placeholder value, which `read` fills in once that value is
// complete.
bool TreeBuilder::open_member(std::string_view key) {
    if (!take(key.size())) return false;
    members_.push_back(JsonMember{copy_key(*store_, key), JsonValue()});
    return true;
}

// The members are moved out of the stack in one of three ways: as they stand if already strictly
// ordered, by insertion sort if small, or through an index sort. In every case only the last of
// each key remains.
JsonValue TreeBuilder::close_object(std::size_t first) {
    const std::span<JsonMember> members(members_.data() + first, members_.size() - first);
    JsonMember* out = nullptr;
    std::size_t count = members.size();
    if (is_settled(members)) {
        out = store_->allocate<JsonMember>(count);
        for (std::size_t i = 0; i < count; ++i) new (out + i) JsonMember(std::move(members[i]));
    } else if (count <= small_object) {
        // Ordered in place; of equal keys, which now stand side by side, the last is kept.
        order_small(members);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // After the stable sort, equal keys are adjacent, so skipping any member followed by
            // the same key keeps the last. Keys b, a, b become a, b, b and then a, b, where the
            // kept b is the one at index 2.
            if (i + 1 < count && members[i + 1].key == members[i].key) continue;
            if (kept != i) members[kept] = std::move(members[i]);
            ++kept;
        }
        out = store_->allocate<JsonMember>(kept);
        for (std::size_t i = 0; i < kept; ++i) new (out + i) JsonMember(std::move(members[i]));
        count = kept;
    } else {
        // Dropped duplicates were already charged 32 bytes each, so they still count against the
        // bound.
        settle_order(members, order_);
        count = order_.size();
        out = store_->allocate<JsonMember>(count);
        for (std::size_t i = 0; i < count; ++i)
            new (out + i) JsonMember(std::move(members[order_[i]]));
    }
    // Pops this object's moved-from members off the shared stack.
    members_.resize(first);
    return object_node(out, count);
}

// Uses an explicit stack instead of recursion. Each outer pass starts one value; the inner loop
// passes a finished value up through the containers that close with it.
std::expected<JsonValue, ReadError> TreeBuilder::read() {
    for (;;) {
        // A value starts here: a scalar completes it, a container opens.
        auto kind = reader_.peek_kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        JsonValue value;
        if (*kind == JsonKind::Array) {
            if (auto begun = reader_.begin_array(); !begun)
                return std::unexpected(std::move(begun.error()));
            auto more = reader_.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            // A non-empty array is pushed and the loop goes on to read its first element. An empty
            // one is finished at once and takes no store memory.
            if (*more) {
                open_.push_back(OpenContainer{false, elements_.size()});
                continue;
            }
            value = array_node(nullptr, 0);
        } else if (*kind == JsonKind::Object) {
            if (auto begun = reader_.begin_object(); !begun)
                return std::unexpected(std::move(begun.error()));
            auto key = reader_.next_key();
            if (!key) return std::unexpected(std::move(key.error()));
            if (*key) {
                if (!open_member(**key)) return too_large();
                // `first` is the index of the member just pushed by `open_member`.
                open_.push_back(OpenContainer{true, members_.size() - 1});
                continue;
            }
            value = object_node(nullptr, 0);
        } else {
            auto scalar = read_scalar(*kind);
            if (!scalar) return scalar;
            value = std::move(*scalar);
        }
        // Hand the value to the open containers, closing each that ends.
        for (;;) {
            if (open_.empty()) {
                // Kinds ordered before String carry their value inline. They are returned without
                // a store, and the builder's store dies with the builder.
                if (value.kind() < JsonKind::String) return value;
                // A top-level string, array or object takes the whole store, including any
                // abandoned parts.
                return owner(std::move(store_), std::move(value));
            }
            OpenContainer& top = open_.back();
            if (top.object) {
                if (!take(sizeof(JsonMember))) return too_large();
                // Nested objects have already popped their members, so `back()` is the member
                // whose key opened this value.
                members_.back().value = std::move(value);
                auto key = reader_.next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (*key) {
                    if (!open_member(**key)) return too_large();
                    // Goes back to read the value of the member just opened.
                    break;
                }
                // The object is done; after `pop_back`, its node is handed to the next container
                // out.
                value = close_object(top.first);
            } else {
                if (!take(sizeof(JsonValue))) return too_large();
                elements_.push_back(std::move(value));
                auto more = reader_.next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (*more) break;
                const std::size_t count = elements_.size() - top.first;
                // Elements move into the store only at close. Inner arrays have already moved
                // theirs out, so this array's elements lie contiguous on the stack.
                JsonValue* out = store_->allocate<JsonValue>(count);
                for (std::size_t i = 0; i < count; ++i)
                    new (out + i) JsonValue(std::move(elements_[top.first + i]));
                elements_.resize(top.first);
                value = array_node(out, count);
            }
            open_.pop_back();
        }
    }
}

}  // namespace detail

using detail::TreeBuilder;

JsonValue::JsonValue(Number value) : JsonValue(TreeBuilder::number_node(value)) {}

// Sizes the store to the text, with a floor of 64 bytes, so the copy takes one block.
JsonValue::JsonValue(std::string_view text) {
    auto store = std::make_unique<TreeStore>(text.size());
    JsonValue node = TreeBuilder::text_node(*store, text);
    *this = TreeBuilder::owner(std::move(store), std::move(node));
}

// `bytes` is computed the same way `content_bytes` computes an array, so the whole copy fits the
// first block.
JsonValue::JsonValue(JsonArray elements) {
    std::size_t bytes = 8 + elements.size() * sizeof(JsonValue);
    for (const JsonValue& element : elements) bytes += content_bytes(element);
    auto store = std::make_unique<TreeStore>(bytes);
    JsonValue node = TreeBuilder::copy_elements(*store, elements);
    *this = TreeBuilder::owner(std::move(store), std::move(node));
}

// A settled input is copied in order. Otherwise, `settle_order` gives the sorted indices with the
// last of each key.
JsonValue JsonValue::object(JsonObject members) {
    std::vector<std::uint32_t> order;
    if (is_settled(members)) {
        order.resize(members.size());
        for (std::size_t k = 0; k < members.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
    } else {
        settle_order(members, order);
    }
    std::size_t bytes = 8 + order.size() * sizeof(JsonMember);
    for (const std::uint32_t k : order)
        bytes += members[k].key.size() + content_bytes(members[k].value);
    auto store = std::make_unique<TreeStore>(bytes);
    JsonMember* out = store->allocate<JsonMember>(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const JsonMember& member = members[order[i]];
        // Keys and values are deep-copied, so the result shares nothing with `members`.
        new (out + i) JsonMember{TreeBuilder::copy_key(*store, member.key),
                                 TreeBuilder::copy(*store, member.value)};
    }
    return TreeBuilder::owner(std::move(store), TreeBuilder::object_node(out, order.size()));
}

// `owner_` is not copied and stays false, so the move assignment below frees nothing that `other`
// owns. Scalars are already complete after the initialisers.
JsonValue::JsonValue(const JsonValue& other)
    : payload_(other.payload_), size_(other.size_), kind_(other.kind_), class_(other.class_) {
    if (kind_ < JsonKind::String) return;
    auto store = std::make_unique<TreeStore>(content_bytes(other));
    JsonValue node = TreeBuilder::copy(*store, other);
    *this = TreeBuilder::owner(std::move(store), std::move(node));
}

JsonValue::JsonValue(JsonValue&& other) noexcept
    : payload_(other.payload_),
      size_(other.size_),
      kind_(other.kind_),
      class_(other.class_),
      owner_(other.owner_) {
    // The source becomes a non-owning null, so its destructor frees nothing.
    other.owner_ = false;
    other.kind_ = JsonKind::Null;
    other.size_ = 0;
}

// Copies into a temporary, then moves it in.
JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) *this = JsonValue(other);
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this == &other) return *this;
    // The current store is freed before the fields are taken from `other`.
    if (owner_) release();
    payload_ = other.payload_;
    size_ = other.size_;
    kind_ = other.kind_;
    class_ = other.class_;
    owner_ = other.owner_;
    other.owner_ = false;
    other.kind_ = JsonKind::Null;
    other.size_ = 0;
    return *this;
}

void JsonValue::release() {
    // Deleting the store frees its blocks and, with them, every node, text and member array of the
    // tree.
    delete static_cast<TreeStore*>(payload_.store);
    owner_ = false;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind() != JsonKind::Object) return nullptr;
    const JsonObject members = as_object();
    // Binary search is valid because objects are always strictly ordered by unsigned bytes, and
    // `<` on `string_view` uses that same order. An empty object yields `end()` and returns
    // nullptr.
    const auto it = std::lower_bound(
        members.begin(), members.end(), key,
        [](const JsonMember& member, std::string_view k) { return member.key < k; });
    if (it == members.end() || it->key != key) return nullptr;
    return &it->value;
}

bool JsonValue::operator==(const JsonValue& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case JsonKind::Null: return true;
        case JsonKind::Bool: return as_bool() == other.as_bool();
        case JsonKind::Number: return as_number() == other.as_number();
        case JsonKind::String: return as_string() == other.as_string();
        case JsonKind::Array: return std::ranges::equal(as_array(), other.as_array());
        // Members are sorted and unique, so two objects with the same members compare equal
        // whatever order their input listed them in.
        case JsonKind::Object: return std::ranges::equal(as_object(), other.as_object());
    }
    return false;
}

std::string found_text(const JsonValue& value) {
    switch (value.kind()) {
        case JsonKind::Null: return found_null();
        case JsonKind::Bool: return found_bool(value.as_bool());
        case JsonKind::Number: return found_number(value.as_number());
        case JsonKind::String: return found_string(value.as_string());
        case JsonKind::Array: return found_sequence();
        case JsonKind::Object: return found_map();
    }
    return {};
}

std::expected<JsonValue, ReadError> read_value(JsonReader& reader, std::uint64_t bound) {
    // Each call has its own builder. Its scratch stacks, and its store if no owner took it, go
    // away when it returns.
    return TreeBuilder(reader, bound).read();
}

std::expected<JsonValue, ReadError> parse_json(ByteSource& source) {
    BufferedReader input(source);
    JsonReader reader(input);
    auto value = read_value(reader);
    // A read error is returned before `finish` is called.
    if (!value) return value;
    // The value is returned only if `finish` succeeds after it.
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return value;
}

std::expected<JsonValue, ReadError> parse_json(std::string_view text) {
    // Views the text's bytes without copying. The tree copies every text into its own store, so it
    // does not refer to `text` afterwards.
    MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return parse_json(source);
}

}  // namespace support::json
