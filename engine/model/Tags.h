#pragma once
// The reversible scrambling of short texts that the model files and the program keep out of
// plain sight (the voice model's description, the accelerated model's feature names): each byte
// is combined with a fixed key stream and the result written as lower-case hex, so that it
// stays valid text in any metadata field. It hides; it does not protect.

#include <string>
#include <string_view>

namespace vvx::engine::model::Tags {

std::string scramble(std::string_view plain);
// EngineError "bad scrambled text" when the input is not an even run of hex digits.
std::string unscramble(std::string_view scrambled);

} // namespace vvx::engine::model::Tags
