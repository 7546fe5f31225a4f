/*
 * Takes a stream of Layer III frames apart into each frame's header with its side information, and
 * the main data that side information counts, following main_data_begin back into bytes earlier
 * frames left over. It then lays the frames out again, with each frame's main data placed as early
 * as the reservoir allows. ReadHeader turns four header bytes into a frame's length and side
 * information size, and every walk over the stream steps frame by frame on it. PackMp3Frames
 * writes each main_data_begin anew for the new layout, and PackMp3FramesGrowing retries it with
 * higher bit rates until every frame's data fits.
 */
#include "engine/Mp3Repack.h"

#include <algorithm>

namespace {

struct Header {
    bool mpeg1 = false;
    bool mono = false;
    bool crc = false;
    uint32_t length = 0;  // whole frame, bytes
    uint32_t sideInfo = 0;
};

// Indexes 0 and 15 hold 0, which ReadHeader refuses, so free-format frames are never read.
constexpr int BITRATES[2][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // MPEG 2 and 2.5
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};  // MPEG 1
constexpr int RATES[3] = {44100, 48000, 32000};

int BitrateIndexFor(const uint8_t* p) {
    return p[2] >> 4;
}

std::optional<Header> ReadHeader(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (p[1] >> 1) & 3;    // 1: Layer III
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    // Refuses the reserved version, every layer but III, and the reserved rate index, so bytes
    // that are no Layer III header end a walk.
    if (version == 1 || layer != 1 || rateIndex == 3)
        return std::nullopt;
    Header h;
    h.mpeg1 = version == 3;
    h.crc = (p[1] & 1) == 0;
    h.mono = (p[3] >> 6) == 3;
    const int kbps = BITRATES[h.mpeg1 ? 1 : 0][bitrateIndex];
    if (kbps == 0)
        return std::nullopt;
    const int rate = RATES[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int padding = (p[2] >> 1) & 1;
    // Example: MPEG-1 at 128 kbit/s and 44100 Hz gives 144000 × 128 / 44100 = 417 after
    // truncation, or 418 with the padding bit.
    h.length = static_cast<uint32_t>((h.mpeg1 ? 144000 : 72000) * kbps / rate + padding);
    h.sideInfo = h.mpeg1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    return h;
}

// Reads count bits from bit position at, most significant first, the order side information stores
// its fields in.
uint32_t Bits(const uint8_t* p, uint32_t at, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i, ++at)
        value = (value << 1) | ((p[at / 8] >> (7 - at % 8)) & 1u);
    return value;
}

// The main data bits the side information counts: every granule's and channel's part2_3_length.
uint32_t MainDataBits(const Header& h, const uint8_t* side) {
    const uint32_t channels = h.mono ? 1 : 2;
    const uint32_t granules = h.mpeg1 ? 2 : 1;
    // The bit offset of the first part2_3_length: for MPEG-1 stereo, 9 + 3 + 4 × 2 = 20.
    uint32_t at = h.mpeg1 ? 9 + (h.mono ? 5 : 3) + 4 * channels : 8 + (h.mono ? 1 : 2);
    const uint32_t block = h.mpeg1 ? 59 : 63;
    uint32_t bits = 0;
    for (uint32_t g = 0; g < granules * channels; ++g, at += block)
        bits += Bits(side, at, 12);
    return bits;
}

// The decoder buffer libmp3lame keeps a frame and the reservoir before it within, with its
// strict ISO option off (as the encoder module runs it): MDB_DEFAULT in its lame.c.
constexpr uint32_t MAX_FRAME_BUFFER = 1440;

}  // namespace

uint32_t Mp3ReservoirReach(const uint8_t* head) {
    const std::optional<Header> h = ReadHeader(head);
    if (!h)
        return 0;
    const uint32_t count = h->mpeg1 ? 511 : 255;
    // Example: a 417-byte frame leaves 1440 − 417 = 1023, so the count's 511 is the bound.
    return h->length >= MAX_FRAME_BUFFER ? 0 : std::min(count, MAX_FRAME_BUFFER - h->length);
}

std::optional<std::vector<Mp3Frame>> SplitMp3Frames(const uint8_t* data, size_t size) {
    std::vector<Mp3Frame> frames;
    // main_data_begin counts back from the end of the slots before a frame, so it indexes this
    // buffer directly.
    std::vector<uint8_t> reservoir;  // every slot so far, in order
    size_t at = 0;
    while (at + 4 <= size) {
        const std::optional<Header> h = ReadHeader(data + at);
        if (!h || h->crc || at + h->length > size || h->length < 4 + h->sideInfo)
            return std::nullopt;
        const uint8_t* side = data + at + 4;
        Mp3Frame frame;
        frame.head.assign(data + at, side + h->sideInfo);
        frame.slot = h->length - 4 - h->sideInfo;
        frame.maxBegin = h->mpeg1 ? 511 : 255;
        const uint32_t begin = h->mpeg1 ? Bits(side, 0, 9) : Bits(side, 0, 8);
        const size_t bytes = (MainDataBits(*h, side) + 7) / 8;
        if (begin > reservoir.size())
            return std::nullopt;
        // from is taken before this frame's slot is appended, since begin counts back from where
        // that slot starts.
        const size_t from = reservoir.size() - begin;
        reservoir.insert(reservoir.end(), side + h->sideInfo, data + at + h->length);
        if (from + bytes > reservoir.size())
            return std::nullopt;
        frame.mainData.assign(reservoir.begin() + static_cast<std::ptrdiff_t>(from),
                              reservoir.begin() + static_cast<std::ptrdiff_t>(from + bytes));
        frames.push_back(std::move(frame));
        at += h->length;
    }
    // Leftover bytes that hold no whole frame, even fewer than four, refuse the whole stream.
    if (at != size)
        return std::nullopt;
    return frames;
}

std::optional<std::vector<uint8_t>> PackMp3Frames(const std::vector<Mp3Frame>& frames,
                                                  size_t* failedAt) {
    size_t total = 0;
    for (const Mp3Frame& f : frames)
        total += f.slot;
    // One flat run of every slot, zero-filled, so bytes that no main data lands in stay zero.
    std::vector<uint8_t> slots(total, 0);
    std::vector<uint32_t> begins(frames.size());
    size_t slotStart = 0;
    size_t dataEnd = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Mp3Frame& f = frames[i];
        // As far back as the count and the encoder's buffer after the frame before allow.
        const size_t reach =
            i == 0 ? 0 : std::min<size_t>(f.maxBegin, Mp3ReservoirReach(frames[i - 1].head.data()));
        const size_t earliest = slotStart > reach ? slotStart - reach : 0;
        // dataEnd keeps each frame's main data after the frame before's, so no two overlap.
        const size_t start = std::max(dataEnd, earliest);
        if (start + f.mainData.size() > slotStart + f.slot) {
            if (failedAt)
                *failedAt = i;
            return std::nullopt;
        }
        std::copy(f.mainData.begin(), f.mainData.end(),
                  slots.begin() + static_cast<std::ptrdiff_t>(start));
        // begin is at most reach, and so at most maxBegin, which keeps it within the field.
        // Example: data ending at 300 with the slot at 385 gives 85.
        begins[i] = static_cast<uint32_t>(slotStart - start);
        dataEnd = start + f.mainData.size();
        slotStart += f.slot;
    }
    std::vector<uint8_t> out;
    out.reserve(total + frames.size() * 36);
    slotStart = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Mp3Frame& f = frames[i];
        std::vector<uint8_t> head = f.head;
        const uint32_t begin = begins[i];
        // MPEG-1's 9-bit field puts its top 8 bits in the first side information byte and its
        // lowest bit in the next byte's top bit, keeping the rest of that byte.
        if (f.maxBegin == 511) {
            head[4] = static_cast<uint8_t>(begin >> 1);
            head[5] = static_cast<uint8_t>((head[5] & 0x7F) | ((begin & 1) << 7));
        } else {
            head[4] = static_cast<uint8_t>(begin);
        }
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), slots.begin() + static_cast<std::ptrdiff_t>(slotStart),
                   slots.begin() + static_cast<std::ptrdiff_t>(slotStart + f.slot));
        slotStart += f.slot;
    }
    return out;
}

std::vector<size_t> Mp3FrameBounds(const uint8_t* data, size_t size) {
    std::vector<size_t> bounds;
    size_t at = 0;
    while (at + 4 <= size) {
        const std::optional<Header> h = ReadHeader(data + at);
        if (!h || at + h->length > size)
            return {};
        bounds.push_back(at);
        at += h->length;
    }
    if (at != size)
        return {};
    bounds.push_back(at);
    return bounds;
}

// Returns 0 when the first bytes are no whole frame.
size_t Mp3WholeFramesEnd(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 4 <= size) {
        const std::optional<Header> h = ReadHeader(data + at);
        if (!h || at + h->length > size)
            break;
        at += h->length;
    }
    return at;
}

std::optional<std::vector<uint8_t>> PackMp3FramesGrowing(std::vector<Mp3Frame> frames) {
    // Each try grows one frame by one step: at most 14 steps per frame.
    for (size_t tries = 0; tries <= frames.size() * 14; ++tries) {
        size_t failed = 0;
        if (auto packed = PackMp3Frames(frames, &failed))
            return packed;
        // The failing frame grows first; at the highest rate, the nearest frame before it that
        // can still grow leaves more of its slot to the reservoir.
        size_t grow = failed + 1;
        // Walks back from the failed frame and takes the first whose index is below 14, the
        // highest valid one.
        for (size_t i = failed + 1; i-- > 0 && grow > failed;)
            if (BitrateIndexFor(frames[i].head.data()) < 14)
                grow = i;
        if (grow > failed)
            return std::nullopt;
        Mp3Frame& f = frames[grow];
        const uint32_t before = ReadHeader(f.head.data())->length;
        f.head[2] =
            static_cast<uint8_t>((f.head[2] & 0x0F) | ((BitrateIndexFor(f.head.data()) + 1) << 4));
        // The padding bit is kept, so the slot grows by exactly what the higher rate adds, while
        // mainData stays as it is. A longer frame can also shorten the reach it grants the frame
        // after it, and the next PackMp3Frames counts that in.
        f.slot += ReadHeader(f.head.data())->length - before;
    }
    return std::nullopt;
}
