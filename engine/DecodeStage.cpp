#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ConversionTask.h"
#include "engine/DecodeStage.h"
#include "engine/Pipeline.h"
#include "engine/SourceDecoder.h"
#include "engine/SplitEncode.h"
#include "engine/StageThread.h"
#include "engine/TaskReport.h"
#include "platform/FileSystem.h"
#include "platform/TextFormat.h"
#include "platform/Tick.h"

namespace {

// Lines about gaps in one file; a badly damaged file must not flood the log.
constexpr int MAX_HOLE_LINES = 10;

std::string HoleLine(double seconds, bool lastListed) {
    std::string line = "Warning: part of the stream is missing at " + FormatPlayTime(seconds) +
                       "; decoding goes on.";
    if (lastListed)
        line += " Further gaps are not listed.";
    return line;
}

// The red line about a source its decoder refuses.
std::string InvalidStreamLine(SourceCodec codec) {
    switch (codec) {
        case SourceCodec::Opus:
            return "Invalid Ogg Opus stream";
        case SourceCodec::Flac:
            return "Invalid FLAC stream";
        default:
            return "Invalid ogg vorbis stream";
    }
}

}  // namespace

bool CConversionTask::CheckSourceFile(const std::string& path) {
    std::string reason;
    const int fd = OpenRegularFile(path, &reason);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (reason.size() > 1023)
        reason.resize(1023);
    m_pipeline->ReportError(Format("File Error: %s", reason.c_str()));
    return false;
}

int CConversionTask::StartPipeline() {
    CPipeline& pipeline = *m_pipeline;
    m_decoding.store(1, std::memory_order_release);
    pipeline.m_processThread.Set(nullptr);

    if (!CheckSourceFile(m_sourcePath)) {
        m_decoding.store(0, std::memory_order_release);
        return 0;
    }

    int result = 0;
    try {
        if (m_needsProcessing) {
            m_encoderRing = &pipeline.ProcessedRing();
            StartStageThread(*this, &CConversionTask::RunProcessing, pipeline.m_processThread);
        } else {
            m_encoderRing = &pipeline.DecodeRing();
            StartStageThread(*this, &CConversionTask::RunEncoder, pipeline.m_encodeThread);
        }
        result = DecodeToRing();
    } catch (...) {
        pipeline.ReportError(Format("An error occurred while decoding %s", m_sourcePath.c_str()));
        result = 0;
    }
    // Last: a reader that sees the end also sees every sample written before it.
    m_decoding.store(0, std::memory_order_release);
    pipeline.DecodeRing().Wake();
    return result;
}

int CConversionTask::DecodeToRing() {
    CPipeline& state = *m_pipeline;
    SampleRing& ring = state.DecodeRing();
    const uint32_t ch = m_sourceChannels;
    if (ch == 0 || ch > 255) {
        state.ReportError("Invalid ogg vorbis stream");
        return 0;
    }
    std::vector<int32_t> interleave(static_cast<size_t>(DECODE_FRAMES) * ch);

    // Opened without blocking: the source may have been replaced by a pipe since it was checked.
    std::string reason;
    const int fd = OpenRegularFile(m_sourcePath, &reason);
    if (fd < 0) {
        state.ReportError(Format("Error : could not open file : %s", m_sourcePath.c_str()) + " (" +
                          reason + ")");
        return 0;
    }
    int result = 1;
    const CSourceKind kind = SniffSource(fd);
    const std::unique_ptr<ISourceDecoder> decoder = OpenSourceDecoder(fd, kind);
    if (!decoder) {
        state.ReportError(InvalidStreamLine(kind.codec));
        return 0;
    }

    // A source that ends early through its own fault keeps what was decoded: the line is red,
    // but the later stages drain the rings, and the batch fails the task once they end.
    auto sourceEndsEarly = [&](const std::string& line) {
        state.RecordError(line);
        m_sourceIncomplete.store(1, std::memory_order_release);
        result = 0;
    };
    // The part of a split file decodes its own stretch only: from a seek to its start (the
    // decoder's seek is exact to the frame) to where it stops.
    uint64_t firstFrame = 0;
    uint64_t framesWanted = UINT64_MAX;
    // A source that cannot be cut where the parts were planned (a seek table that is wrong, a
    // missing stretch, a source shorter than it said) is encoded on one pipeline instead, which
    // reads it in order as any player does.
    auto runWhole = [&](const std::string& why) {
        m_part->fallback->Ask(why + "; encoded on one pipeline instead.");
        return 1;
    };
    auto playTime = [&](uint64_t frame) {
        return FormatPlayTime(static_cast<double>(frame) / m_sourceRate);
    };
    if (m_part) {
        firstFrame = m_part->span.inStart;
        if (firstFrame > 0 && !decoder->Seek(firstFrame))
            return runWhole(Format("Could not seek to %s in %s", playTime(firstFrame).c_str(),
                                   m_sourcePath.c_str()));
        const int64_t landed = firstFrame > 0 ? decoder->Position() : 0;
        if (landed >= 0 && static_cast<uint64_t>(landed) != firstFrame)
            return runWhole(Format("Seeking to %s in %s reached %s", playTime(firstFrame).c_str(),
                                   m_sourcePath.c_str(),
                                   playTime(static_cast<uint64_t>(landed)).c_str()));
        if (m_part->inStop > firstFrame)
            framesWanted = m_part->inStop - firstFrame;
    }
    bool formatChecked = false;
    uint64_t decodedFrames = 0;
    int holes = 0;
    while (state.IsRunning() && decodedFrames < framesWanted) {
        const uint32_t seen = ring.Changes();
        if (ring.FreeSpace() < DECODE_FRAMES * ch) {
            // Woken once an eighth of the ring is free, not after every read of the next stage.
            ring.WaitForSpace(seen, std::max(DECODE_FRAMES * ch, ring.Size() / 8), RING_WAIT_MS);
            continue;
        }
        const long n = decoder->Read(
            interleave.data(),
            static_cast<uint32_t>(std::min<uint64_t>(DECODE_FRAMES, framesWanted - decodedFrames)));
        if (n == DECODE_HOLE) {
            // A gap before the end of what a part keeps moves all its later samples earlier:
            // it would keep what the next part keeps too (or, in a pre-roll, start late). What
            // follows a gap after that end is the same in the part as in one pipeline.
            const uint64_t at = firstFrame + decodedFrames;
            if (m_part && at < (m_part->last ? m_part->span.inFirst : m_part->span.inEnd))
                return runWhole(Format("Part of %s is missing at %s, where it was to be split",
                                       m_sourcePath.c_str(), playTime(at).c_str()));
            // A lost or damaged page: the decoder goes on after it, and so do we.
            if (++holes <= MAX_HOLE_LINES)
                state.Log(HoleLine(static_cast<double>(firstFrame + decodedFrames) / m_sourceRate,
                                   holes == MAX_HOLE_LINES),
                          LOG_INFO);
            continue;
        }
        // A chained stream may change its format; the rest of the pipeline is built for the
        // format the list read, so such a stream cannot go on.
        if (n == DECODE_FORMAT_CHANGED ||
            (n > 0 && !formatChecked &&
             (decoder->Channels() != ch || decoder->Rate() != m_sourceRate))) {
            sourceEndsEarly(Format("The audio format changes inside %s", m_sourcePath.c_str()));
            break;
        }
        if (n < 0) {
            sourceEndsEarly(decoder->FailureText());
            break;
        }
        if (n == DECODE_END) {
            const uint64_t promised =
                m_ratio > 0 ? static_cast<uint64_t>(static_cast<double>(m_totalSamples) / m_ratio)
                            : 0;
            // A part that ends before its stop lost what comes after it: the source is short.
            if (m_part && !m_part->last) {
                sourceEndsEarly(
                    "Only " +
                    PartOfText(static_cast<double>(firstFrame + decodedFrames) / m_sourceRate,
                               static_cast<double>(promised) / ch / m_sourceRate) +
                    " could be decoded from " + m_sourcePath);
                break;
            }
            decodedFrames += firstFrame;
            const double decodedSeconds = static_cast<double>(decodedFrames) / m_sourceRate;
            // After a gap the decoder's position follows the stream's own positions, so the
            // distance to what came out is what the gaps took.
            const int64_t position = decoder->Position();
            const uint64_t lostFrames =
                holes > 0 && position > 0 && static_cast<uint64_t>(position) > decodedFrames
                    ? static_cast<uint64_t>(position) - decodedFrames
                    : 0;
            switch (JudgeDecodedLength(decodedFrames * ch, promised, lostFrames * ch, ch)) {
                case DecodedLength::Nothing:
                    sourceEndsEarly(
                        Format("No audio could be decoded from %s", m_sourcePath.c_str()));
                    break;
                case DecodedLength::Short:
                    sourceEndsEarly("Only " +
                                    PartOfText(decodedSeconds,
                                               static_cast<double>(promised) / ch / m_sourceRate) +
                                    " could be decoded from " + m_sourcePath);
                    break;
                case DecodedLength::Complete:
                    break;
            }
            break;
        }
        formatChecked = true;
        ring.Write(interleave.data(), static_cast<uint32_t>(n) * ch);
        decodedFrames += static_cast<uint64_t>(n);
    }

    return result;
}
