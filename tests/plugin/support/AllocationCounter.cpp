/*
 * Counts heap allocations and releases made on one thread, and can make operator new throw
 * std::bad_alloc for large requests, so tests can check what a stretch of code allocates and how
 * it handles failure. Every operator new form goes through allocate(), and every operator delete
 * form plus free go through release(). Without sanitizers the malloc family is replaced too,
 * forwarding to glibc's __libc_ entry points; with a sanitizer only new and delete are replaced,
 * forwarding to the standard allocator. Counting and Failing are scoped switches that set
 * thread-local flags, and count() and releases() read running totals that nothing here resets.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// glibc's own entry points: the hooks below replace malloc and its relatives for the whole
// program (the framework's HeapBlock, for one, calls them directly) and forward to these.
extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* p, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void __libc_free(void* p);
}
#else
// The sanitizer's allocator stays in charge: operator new goes through it.
namespace
{
void* __libc_malloc(std::size_t size)
{
    return std::malloc(size);
}
void* __libc_memalign(std::size_t alignment, std::size_t size)
{
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
    // up: alignment 64 and size 100 give 163 / 64 * 64 = 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void __libc_free(void* p)
{
    std::free(p);
}
} // namespace
#endif

namespace
{
// All counter state is thread_local, so allocations on other threads are neither counted nor
// failed.
thread_local bool counting = false;
thread_local bool failing = false;
thread_local std::size_t failFrom = 0;
thread_local long long counted = 0;
thread_local long long released = 0;

void* allocate(std::size_t size, std::size_t alignment)
{
    if (counting) ++counted;
    // The check comes before the zero-size adjustment, so Failing(0) also fails zero-byte
    // requests.
    if (failing && size >= failFrom) throw std::bad_alloc();
    // Zero is raised to one so that each new returns a distinct non-null pointer.
    if (size == 0) size = 1;
    // Plain new passes alignment 0 and goes to malloc; only an alignment above max_align_t takes
    // memalign.
    void* p = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size) : __libc_malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// The malloc-family hooks count through here but never fail, since Failing only affects operator
// new.
void countOne()
{
    if (counting) ++counted;
}

// free and delete of a null pointer do nothing, so they are not counted.
void release(void* p)
{
    if (counting && p != nullptr) ++released;
    __libc_free(p);
}
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C"
{
    void* malloc(std::size_t size)
    {
        countOne();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size)
    {
        countOne();
        return __libc_calloc(count, size);
    }
    // A realloc counts as one allocation whatever its pointer or new size.
    void* realloc(void* p, std::size_t size)
    {
        countOne();
        return __libc_realloc(p, size);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        countOne();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        countOne();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        countOne();
        void* p = __libc_memalign(alignment, size);
        // posix_memalign reports failure by its return value and leaves *out untouched.
        if (p == nullptr) return ENOMEM;
        *out = p;
        return 0;
    }
    void free(void* p)
    {
        release(p);
    }
}
#endif

namespace vdr::alloccount
{
Counting::Counting()
{
    counting = true;
}
Counting::~Counting()
{
    counting = false;
}
Failing::Failing(std::size_t minimumBytes)
{
    failFrom = minimumBytes;
    failing = true;
}
Failing::~Failing()
{
    failing = false;
}
long long count()
{
    return counted;
}
long long releases()
{
    return released;
}
} // namespace vdr::alloccount

void* operator new(std::size_t size)
{
    return allocate(size, 0);
}
void* operator new[](std::size_t size)
{
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocate(size, static_cast<std::size_t>(a));
}
// The nothrow forms turn the bad_alloc that Failing or a null from the allocator throws into a
// null return.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size, 0);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size, 0);
    }
    catch (...)
    {
        return nullptr;
    }
}
// Every delete form ignores the size and alignment it is given, because __libc_free needs only the
// pointer.
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
