#pragma once
// Hooks in the program's global operator new and delete and in malloc, free and their relatives:
// counts the allocations and the releases made on the calling thread while armed, and can make
// allocations through operator new fail. Arming is per thread, so the worker's and the framework's own
// threads never disturb a count.

#include <cstddef>

namespace vdr
{

namespace alloccount
{
// AddressSanitizer and ThreadSanitizer own malloc, free and their relatives, so a sanitizer build
// counts only what goes through operator new and delete.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCountsCAllocator = false;
#else
constexpr bool kCountsCAllocator = true;
#endif

// Counts allocations and releases on this thread until the scope ends.
class Counting
{
  public:
    Counting();
    ~Counting();
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
};

// Every allocation on this thread of at least minimumBytes throws std::bad_alloc until the
// scope ends.
class Failing
{
  public:
    explicit Failing(std::size_t minimumBytes = 0);
    ~Failing();
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
};

// Allocations counted on this thread since the program started.
long long count();
// Releases (operator delete in all its forms, free, of a block that is not null) counted on this
// thread since the program started.
long long releases();
} // namespace alloccount

} // namespace vdr
