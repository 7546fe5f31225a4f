#pragma once

#include <cstdint>
#include <string>

// How the decoded length of a source compares with the length its scan promised.
enum class DecodedLength {
    Complete,  // all of it, but for what gaps inside the stream took and rounding
    Nothing,   // not one sample
    Short,     // the stream stopped before its end
};
// Samples of all channels. lost: what the gaps the decoder reported took; slack: what rounding
// of the promise may explain. An unknown promise (0) only tells nothing from something.
DecodedLength JudgeDecodedLength(uint64_t decoded, uint64_t promised, uint64_t lost = 0,
                                 uint64_t slack = 0);

// "A of B" for a part of B seconds that is A seconds long: both to the second, or where they
// would read alike ("00:02 of 00:02"), both to the hundredth or thousandth that tells them apart.
std::string PartOfText(double partSeconds, double wholeSeconds);

// The last line about a file that did not convert to its end: which part of the audio it holds.
std::string IncompleteFileLine(const std::string& path, double heldSeconds, double expectedSeconds);
