/*
 * Replaces the global operator new and delete so that held bytes can be counted. Each block is
 * taken from malloc with a header in front that stores the requested size. new adds that size to
 * g_current and raises g_peak, and delete subtracts the stored size. LiveBytes reads both totals.
 */
#include "live_bytes.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front, kept at the alignment new promises.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

// On failure, compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
// least held. A concurrent caller can never lower it.
void raise_peak(std::size_t held) {
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}

}  // namespace

std::size_t LiveBytes::current() { return g_current.load(std::memory_order_relaxed); }

std::size_t LiveBytes::peak() { return g_peak.load(std::memory_order_relaxed); }

// This sets the peak to what is held now, so a later peak() minus the held count taken before
// measures the growth since this point.
void LiveBytes::reset_peak() { g_peak.store(current(), std::memory_order_relaxed); }

void* operator new(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    // fetch_add returns the old total, so this is the total after the allocation. With 100 bytes
    // held, new(40) offers 140 as the peak.
    raise_peak(g_current.fetch_add(size, std::memory_order_relaxed) + size);
    return block + kHeader;
}

void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    // new returned block + kHeader, so stepping back by kHeader finds the header holding the size.
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    g_current.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

// The size passed in is ignored; the size stored in the header is what gets subtracted.
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
