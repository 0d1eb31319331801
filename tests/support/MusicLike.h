#pragma once
// The generated songs under the names the tests use.

#include "GeneratedMusic.h"

namespace vdr
{

namespace testsig
{
using songgen::brightStyle;
using songgen::denseStyle;
using songgen::hotStyle;
using songgen::musicLike;
using songgen::MusicStyle;
using songgen::punchyStyle;
using songgen::StereoSignal;
} // namespace testsig

} // namespace vdr
