#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Layer III frames taken apart into what a frame says about itself (header and side
// information) and its main data, which the bit reservoir may have stored in earlier frames;
// and laid out again, each frame's main data placed as early as the reservoir allows. Frames
// from different encodes can so be joined without one pointing into a frame that is not there.
struct Mp3Frame {
    std::vector<uint8_t> head;      // header and side information, main_data_begin as found
    std::vector<uint8_t> mainData;  // the bits the side information counts, in whole bytes
    uint32_t slot = 0;              // bytes the frame holds after its head
    uint32_t maxBegin = 0;          // how far back main_data_begin reaches: 511 or 255
};

// Every Layer III frame of a stream that starts on a frame, in order. Empty when a frame is cut
// short, protected by a checksum, not Layer III, or points at data before the stream.
std::optional<std::vector<Mp3Frame>> SplitMp3Frames(const uint8_t* data, size_t size);

// The frames laid out again; empty when a frame's main data does not fit in the room its own
// slot and the reservoir before it leave (the index of that frame in *failedAt).
std::optional<std::vector<uint8_t>> PackMp3Frames(const std::vector<Mp3Frame>& frames,
                                                  size_t* failedAt = nullptr);

// How far back, in bytes, the main data of the frame after one with this header may begin, as
// the encoder itself keeps it: the count's own limit (511, or 255 for MPEG-2 and 2.5), and a
// decoder buffer of 1440 bytes (a 320 kbit/s frame at 32 kHz) that must hold the reservoir and
// that frame together, so a 320 kbit/s frame at 44.1 kHz leaves 396 bytes and one at 32 kHz
// none. libmp3lame bounds its reservoir so at the end of each frame.
uint32_t Mp3ReservoirReach(const uint8_t* head);

// Where each frame of a stream of whole Layer III frames starts, and its end as the last entry;
// empty when the bytes are not such a stream.
std::vector<size_t> Mp3FrameBounds(const uint8_t* data, size_t size);

// Where the whole frames at the start of the bytes end: before a frame cut short (or bytes that
// are no frame).
size_t Mp3WholeFramesEnd(const uint8_t* data, size_t size);

// PackMp3Frames for frames whose bit rate may change (variable and average rate streams): a
// frame whose main data does not fit gets the next higher bit rate, or, at the highest, the
// frame before it does, until it fits. Empty only when no bit rate makes room.
std::optional<std::vector<uint8_t>> PackMp3FramesGrowing(std::vector<Mp3Frame> frames);
