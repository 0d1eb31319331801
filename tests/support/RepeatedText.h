#pragma once
// A piece of text repeated count times, for the deep and long states the tests feed in. Built in
// one reserved buffer, so a fixture of a million pieces costs linear time: appending to a
// juce::String looks for its end on every append, which grows quadratically with the text.

#include <cstddef>
#include <string>
#include <string_view>

namespace vdr
{

namespace testtext
{
inline std::string repeated(std::string_view piece, std::size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        text.append(piece);
    return text;
}
} // namespace testtext

} // namespace vdr
