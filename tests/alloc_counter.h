// Counting replacements of the global allocation functions. Include it in exactly one source
// file of a program: it defines them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Sends the replaced new operators through two helpers that add to one shared total while the flag
// is set, and the delete operators straight to free. Setting the flag and resetting the total are
// left to the including file; frees are not counted.
bool g_counting = false;
std::size_t g_allocations = 0;

void* Allocate(std::size_t n) {
  // Counted before the attempt, so a request that then fails is included.
  if (g_counting) ++g_allocations;
  // malloc(0) may return null, which would look like exhaustion here, so zero becomes one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t n, std::align_val_t al) {
  if (g_counting) ++g_allocations;
  const auto a = static_cast<std::size_t>(al);
  // Rounds up: n = 20 with a = 16 gives 35 / 16 * 16 = 32.
  const std::size_t size = n == 0 ? a : (n + a - 1) / a * a;  // aligned_alloc wants a multiple
  if (void* p = std::aligned_alloc(a, size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
// An exception leaving a noexcept function would end the program, so bad_alloc becomes null here.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// free also accepts aligned_alloc memory, so the alignment is not needed.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
