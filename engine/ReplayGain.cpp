// Loudness measured while converting, and the ReplayGain frames that carry it into the tag.
#include "engine/ReplayGain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/Id3Source.h"
#include "engine/Id3Tag.h"
#include "engine/OutputGuard.h"
#include "platform/FileSystem.h"
#include "platform/TextFormat.h"

namespace {

// What players and taggers look for, in the order they are written.
constexpr const char* TRACK_GAIN = "REPLAYGAIN_TRACK_GAIN";
constexpr const char* TRACK_PEAK = "REPLAYGAIN_TRACK_PEAK";
constexpr const char* ALBUM_GAIN = "REPLAYGAIN_ALBUM_GAIN";
constexpr const char* ALBUM_PEAK = "REPLAYGAIN_ALBUM_PEAK";

// The gain stays inside two digits: the measurement's own floor (-70 LUFS) and what samples
// can reach keep it far inside, and the room is sized for it.
constexpr double MAX_GAIN_DB = 99.99;

constexpr size_t ID3_HEADER = 10;
constexpr size_t ID3_FRAME_HEADER = 10;

void PutSize(uint8_t* at, uint32_t size, bool syncSafe) {
    for (int i = 3; i >= 0; --i) {
        at[i] = static_cast<uint8_t>(syncSafe ? size & 0x7F : size & 0xFF);
        size >>= syncSafe ? 7 : 8;
    }
}

uint32_t GetSize(const uint8_t* at, bool syncSafe) {
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size = syncSafe ? size << 7 | (at[i] & 0x7F) : size << 8 | at[i];
    return size;
}

// A user text frame in ISO-8859-1: every byte of the names and values is ASCII.
void AppendFrame(std::vector<uint8_t>& out, const char* name, const std::string& value,
                 int version) {
    const size_t nameLength = std::strlen(name);
    const auto size = static_cast<uint32_t>(1 + nameLength + 1 + value.size());
    const size_t at = out.size();
    out.resize(at + ID3_FRAME_HEADER);
    std::memcpy(&out[at], "TXXX", 4);
    PutSize(&out[at + 4], size, version == 4);
    out.push_back(0);  // ISO-8859-1
    out.insert(out.end(), name, name + nameLength);
    out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
}

// Where the frames of a tag end and its padding begins; 0 when the tag is none we can read
// that far (an extended header, unsynchronisation, a footer or a frame running past the end).
size_t PaddingStart(const std::vector<uint8_t>& tag) {
    if (tag.size() < ID3_HEADER || std::memcmp(tag.data(), "ID3", 3) != 0)
        return 0;
    const int version = tag[3];
    if ((version != 3 && version != 4) || (tag[5] & 0xD0) != 0)
        return 0;
    size_t at = ID3_HEADER;
    while (at + ID3_FRAME_HEADER <= tag.size() && tag[at] != 0) {
        const size_t size = GetSize(&tag[at + 4], version == 4);
        if (size > tag.size() - at - ID3_FRAME_HEADER)
            return 0;
        at += ID3_FRAME_HEADER + size;
    }
    return at;
}

// The value with that many decimals and a point, whatever locale the process runs under:
// the window's toolkit applies the user's, where printf would write a comma.
std::string FixedText(double value, int decimals) {
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// pread or pwrite the whole range; false on any shortfall.
template <typename Io, typename Buffer>
bool WholeIo(Io io, int fd, Buffer data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t done = io(fd, data, size, offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<size_t>(done);
        offset += done;
    }
    return true;
}

// True when the tag's frames, walked from its header, end exactly where the room starts: a tag
// rewritten since, with the same header, could have a frame running over the room's zeros.
bool FramesEndAt(int fd, const std::vector<uint8_t>& header, uint64_t roomOffset) {
    if (header.size() != ID3_HEADER)
        return false;
    const bool syncSafe = header[3] == 4;
    uint64_t at = ID3_HEADER;
    while (at < roomOffset) {
        uint8_t frame[ID3_FRAME_HEADER];
        if (roomOffset - at < ID3_FRAME_HEADER ||
            !WholeIo(::pread, fd, frame, sizeof frame, static_cast<off_t>(at)) || frame[0] == 0)
            return false;
        at += ID3_FRAME_HEADER + GetSize(&frame[4], syncSafe);
    }
    return at == roomOffset;
}

}  // namespace

double GainFor(double loudness) {
    return std::clamp(REPLAYGAIN_TARGET_LUFS - loudness, -MAX_GAIN_DB, MAX_GAIN_DB);
}

std::string GainText(double gain) {
    const std::string number = FixedText(std::clamp(gain, -MAX_GAIN_DB, MAX_GAIN_DB), 2);
    // Rounding a small loss to zero gives "-0.00"; players read it alike, people stumble.
    return (number == "-0.00" ? "0.00" : number) + " dB";
}

std::string PeakText(double peak) {
    // Rounded up: players keep the peak at full scale by it, and one rounded down falls short.
    // A value a rounding error above six decimals stays on them.
    const double up = std::ceil(std::clamp(peak, 0.0, 9.999999) * 1e6 - 1e-3) / 1e6;
    return FixedText(up > 0 ? std::min(up, 9.999999) : 0.0, 6);
}

std::vector<uint8_t> RenderGainFrames(const CGainValues& values, int version) {
    std::vector<uint8_t> out;
    if (values.trackGain)
        AppendFrame(out, TRACK_GAIN, GainText(*values.trackGain), version);
    if (values.trackPeak)
        AppendFrame(out, TRACK_PEAK, PeakText(*values.trackPeak), version);
    if (values.albumGain)
        AppendFrame(out, ALBUM_GAIN, GainText(*values.albumGain), version);
    if (values.albumPeak)
        AppendFrame(out, ALBUM_PEAK, PeakText(*values.albumPeak), version);
    return out;
}

size_t GainFramesRoom(int version) {
    const CGainValues widest{-MAX_GAIN_DB, 9.999999, -MAX_GAIN_DB, 9.999999};
    return RenderGainFrames(widest, version).size();
}

bool ReserveGainRoom(CId3Tag& tag, int version, CGainFile& file) {
    std::vector<uint8_t> bytes = tag.m_bytes;
    if (bytes.empty()) {
        // No frames of the source's: a tag of padding alone, for the values.
        bytes = {'I', 'D', '3', static_cast<uint8_t>(version == 4 ? 4 : 3), 0, 0, 0, 0, 0, 0};
    }
    const size_t start = PaddingStart(bytes);
    if (start == 0)
        return false;
    const size_t room = GainFramesRoom(bytes[3]);
    if (bytes.size() - start < room) {
        bytes.resize(start + room, 0);
        const size_t stated = bytes.size() - ID3_HEADER;
        if (stated >= (size_t{1} << 28))
            return false;
        PutSize(&bytes[6], static_cast<uint32_t>(stated), true);
    }
    file.version = bytes[3];
    file.header.assign(bytes.begin(), bytes.begin() + ID3_HEADER);
    file.roomOffset = start;
    file.room.assign(room, 0);
    tag.m_bytes = std::move(bytes);
    return true;
}

bool WriteGainFrames(CGainFile& file, const CGainValues& values, std::string& reason) {
    std::vector<uint8_t> room = RenderGainFrames(values, file.version);
    if (file.room.empty() || room.size() > file.room.size()) {
        reason = "the file's tag has no room for the values";
        return false;
    }
    room.resize(file.room.size(), 0);
    const int fd = ::open(file.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = ErrorText(errno);
        return false;
    }
    bool written = false;
    std::vector<uint8_t> header(file.header.size());
    std::vector<uint8_t> now(file.room.size());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !WholeIo(::pread, fd, header.data(), header.size(), 0) ||
        !WholeIo(::pread, fd, now.data(), now.size(), static_cast<off_t>(file.roomOffset))) {
        reason = "the file cannot be read back";
    } else if (header != file.header || now != file.room ||
               !FramesEndAt(fd, header, file.roomOffset)) {
        // Changed since it was written: whatever is there now is not ours to overwrite.
        reason = "the file was changed after it was written";
    } else {
        // Guarded at the length it has, a cut on interrupt leaves every byte where it is and
        // waits for this write; after a cut the write stays out.
        const int slot = GuardOutput(fd, info.st_size);
        if (!BeginWrite(slot)) {
            reason = "the program is ending";
        } else {
            written = WholeIo(::pwrite, fd, room.data(), room.size(),
                              static_cast<off_t>(file.roomOffset));
            EndWrite(slot);
            if (!written)
                reason = ErrorText(errno == 0 ? EIO : errno);
        }
        ReleaseOutput(slot);
    }
    if (::close(fd) != 0 && written) {
        reason = ErrorText(errno);
        written = false;
    }
    if (written)
        file.room = std::move(room);
    return written;
}

std::string ReadAlbumTitle(const std::string& sourcePath) {
    // The comments as the tag builder reads them, whatever the source's codec.
    const CTagSource source = ReadTagSource(sourcePath, {}, false);
    for (const CTagText& text : source.texts)
        if (text.key == "ALBUM" && !text.value.empty())
            return text.value;
    return {};
}
