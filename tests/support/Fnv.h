#pragma once
// 64-bit FNV-1a over the bytes of the values added: the golden tests' fingerprint of every output
// sample and measure, so that a single changed bit anywhere changes it.

#include <cstddef>
#include <cstdint>

namespace vdr
{

namespace testhash
{
struct Fnv
{
    uint64_t h = 14695981039346656037ull;
    void bytes(const void* data, std::size_t n)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i)
        {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    void add(float v) { bytes(&v, sizeof v); }
    void add(double v) { bytes(&v, sizeof v); }
};
} // namespace testhash

} // namespace vdr
