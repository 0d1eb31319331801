#include "CharacterStage.h"

// STUB implementations, replaced by the real stage.
void CharacterStage::prepare(double rate) { sampleRate = rate; reset(); }
void CharacterStage::reset() {}
void CharacterStage::processSample(double&, double&) {}
