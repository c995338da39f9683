#pragma once

#include <memory>
#include <new>
#include <utility>

// std::allocator, except that an element made without a value is left as it
// comes (default-initialised) rather than set to zero. A vector of bytes that
// is sized and then filled by a read costs only the read, not a fill before it.
// Allocation and release are std::allocator's own, so a vector made with this
// allocator has the same layout, and frees the same way, as one made with
// std::allocator.
template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
public:
    using value_type = T;

    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };

    DefaultInitAllocator() noexcept = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>& /*other*/) noexcept {}

    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};
