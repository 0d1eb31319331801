#pragma once
// How many representable doubles lie between a and b (for values of one sign).

#include <cstdint>
#include <cstring>

namespace vdr
{

namespace testsig
{
inline int64_t ulpsApart(double a, double b)
{
    int64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x > y ? x - y : y - x;
}
} // namespace testsig

} // namespace vdr
