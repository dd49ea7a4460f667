// An owned value of a type that this layer does not know: a pointer and the function that
// destroys it. The layers above hand their records (a used prepared trigger, a bound program's
// swap record, …) through the render side this way, and the value is destroyed wherever the box
// is, which for retired values is off the render thread.
#pragma once

#include <memory>
#include <utility>

#include "support/fatal.hpp"

namespace kalvo::run {

class ErasedBox {
public:
    // An empty box.
    ErasedBox() = default;

    // A box that owns `value`; the box allocates nothing itself.
    template <typename T>
    static ErasedBox of(std::unique_ptr<T> value) {
        ErasedBox box;
        box.value_ = value.release();
        box.destroy_ = &destroy_as<T>;
        return box;
    }

    ErasedBox(ErasedBox&& other) noexcept
        : value_(std::exchange(other.value_, nullptr)),
          destroy_(std::exchange(other.destroy_, nullptr)) {}
    ErasedBox& operator=(ErasedBox&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, nullptr);
            destroy_ = std::exchange(other.destroy_, nullptr);
        }
        return *this;
    }
    ErasedBox(const ErasedBox&) = delete;
    ErasedBox& operator=(const ErasedBox&) = delete;
    ~ErasedBox() { reset(); }

    bool has_value() const { return value_ != nullptr; }

    // Whether the box holds a T.
    template <typename T>
    bool holds() const {
        return value_ != nullptr && destroy_ == &destroy_as<T>;
    }

    // The value, which must be a T ("a box is opened as the type it holds").
    template <typename T>
    T& get() const {
        if (!holds<T>()) support::fatal("a box is opened as the type it holds");
        return *static_cast<T*>(value_);
    }

    // Takes the T out, leaving the box empty.
    template <typename T>
    std::unique_ptr<T> take() {
        if (!holds<T>()) support::fatal("a box is opened as the type it holds");
        destroy_ = nullptr;
        return std::unique_ptr<T>(static_cast<T*>(std::exchange(value_, nullptr)));
    }

    // Destroys the value now.
    void reset() {
        if (value_ != nullptr) destroy_(std::exchange(value_, nullptr));
        destroy_ = nullptr;
    }

private:
    template <typename T>
    static void destroy_as(void* value) {
        delete static_cast<T*>(value);
    }

    void* value_ = nullptr;
    void (*destroy_)(void*) = nullptr;
};

}  // namespace kalvo::run
