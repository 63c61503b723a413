#pragma once
// Whether a transcript looks like what the engine makes of silence or noise: nothing, only
// bracketed sound notes, or one word over and over.
#include <string_view>
#include <vector>

namespace vorblant::whisper {

bool is_hallucination(std::string_view text);

// The runs of non-white-space characters (Unicode White_Space) of text, in order.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace vorblant::whisper
