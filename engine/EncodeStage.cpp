// The encode stage: samples from the task's ring into an MP3 file through the encoder module.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/ChunkPlan.h"
#include "engine/ConversionTask.h"
#include "engine/EncoderModule.h"
#include "engine/Id3Tag.h"
#include "engine/Mp3Meter.h"
#include "engine/Mp3Repack.h"
#include "engine/OutputGuard.h"
#include "engine/Pipeline.h"
#include "engine/ProcessStage.h"
#include "engine/ReplayGain.h"
#include "engine/SplitEncode.h"
#include "lame_enc/Bitrates.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/TextFormat.h"
#include "platform/Tick.h"

namespace {

// Full scale ±2^31 becomes ±32768, the range the encoder takes.
constexpr float SAMPLE_SCALE = 1.0f / 65536.0f;
constexpr uint32_t REPORT_INTERVAL_MS = 100;
constexpr unsigned PAUSE_MS = 100;

// The MP3 file, created exclusively so that a file that appeared after the free name was
// picked is never overwritten. After one failed write it takes no more bytes, so a full disk
// is reported once.
class COutputFile {
public:
    ~COutputFile() { Close(); }

    // A file created (and so reserved) when its name was picked; false for none (-1). guard:
    // the output guard's slot the file has already, -1 for none yet.
    bool Adopt(int fd, int guard = -1) {
        m_fd = fd;
        if (fd >= 0)
            m_guard = guard >= 0 ? guard : GuardOutput(m_fd);
        return fd >= 0;
    }

    // Frames laid end to end, bounds where each starts and their end last: what got in whole
    // stays when the disk fills. The frames the file took.
    size_t WriteFrames(const uint8_t* data, const std::vector<size_t>& bounds) {
        // A write at a time of about this many bytes, ending on a frame.
        constexpr size_t SPAN = 64 * 1024;
        size_t done = 0;
        while (done + 1 < bounds.size()) {
            size_t next = done + 1;
            while (next + 1 < bounds.size() && bounds[next + 1] - bounds[done] <= SPAN)
                ++next;
            m_framesKept = done;
            if (!Write(data + bounds[done], bounds[next] - bounds[done], &bounds, bounds[done]))
                return m_framesKept;
            done = next;
        }
        return done;
    }

    // False when fewer bytes than asked were written (now or before). With bounds (frames as
    // WriteFrames has them, data at offset from of them), a short write keeps the frames that
    // got in whole; else the file ends where it did before this write.
    bool Write(const uint8_t* data, size_t size, const std::vector<size_t>* bounds = nullptr,
               size_t from = 0) {
        const off_t start = m_length;
        if (m_failed)
            return false;
        while (size > 0) {
            if (!BeginWrite(m_guard)) {
                m_error = EINTR;
                m_failed = true;
                return false;
            }
            const ssize_t written = ::write(m_fd, data, size);
            EndWrite(m_guard);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A write that takes nothing means the device is full. What part of a frame
                // got in goes again, so the file ends on its last whole frame.
                m_error = written < 0 ? errno : ENOSPC;
                m_failed = true;
                if (bounds) {
                    const size_t got = from + static_cast<size_t>(m_length - start);
                    const auto after = std::upper_bound(bounds->begin(), bounds->end(), got);
                    m_framesKept = static_cast<size_t>(after - bounds->begin()) - 1;
                    m_whole = start + static_cast<off_t>((*bounds)[m_framesKept] - from);
                    MarkWholeFrames(m_guard, m_whole);
                }
                if (m_length != m_whole)
                    (void)::ftruncate(m_fd, m_whole);
                return false;
            }
            data += written;
            size -= static_cast<size_t>(written);
            m_length += written;
        }
        // The encoder hands out whole frames: the file ends on a frame boundary here.
        m_whole = m_length;
        MarkWholeFrames(m_guard, m_length);
        return true;
    }

    bool HasFailed() const { return m_failed; }
    // The system's reason for the last failure.
    std::string Reason() const { return ErrorText(m_error); }

    // False when the system reports a late write error on closing.
    bool Close() {
        if (m_fd < 0)
            return true;
        ReleaseOutput(m_guard);
        m_guard = -1;
        const int result = ::close(m_fd);
        if (result != 0 && !m_failed)
            m_error = errno;
        m_fd = -1;
        return result == 0;
    }

private:
    int m_fd = -1;
    int m_guard = -1;
    off_t m_length = 0;
    off_t m_whole = 0;        // the length after the last whole write
    size_t m_framesKept = 0;  // WriteFrames's frames in the file when a write fell short
    bool m_failed = false;
    int m_error = 0;
};

// Closes an opened stream when an exception skips the end sequence.
class CStreamGuard {
public:
    CStreamGuard(const CEncoderModule& lame, HBE_STREAM stream) : m_lame(lame), m_stream(stream) {}
    ~CStreamGuard() {
        if (m_open)
            m_lame.beCloseStream(m_stream);
    }
    void Close() {
        if (m_open)
            m_lame.beCloseStream(m_stream);
        m_open = false;
    }

private:
    const CEncoderModule& m_lame;
    HBE_STREAM m_stream;
    bool m_open = true;
};

// Creates the MP3 file, or takes the one reserved for it, and says so; false after the red line.
bool CreateOutput(CConversionTask& task, COutputFile& file, bool reserved) {
    CPipeline& state = *task.m_pipeline;
    bool created = reserved;
    if (!created) {
        // A file that appeared after the name was picked keeps its bytes: take the next free
        // name.
        const std::string picked = task.m_destPath;
        const int fd = CreateUniqueFile(task.m_destPath, task.m_plainDestPath);
        const int reason = errno;
        created = file.Adopt(fd);
        errno = reason;
        if (created && task.m_destPath != picked)
            state.Log(Format("Destination: %s.", task.m_destPath.c_str()), LOG_INFO);
    }
    if (!created) {
        const int reason = errno;
        state.ReportError(Format("Error creating file %s (%s)", task.m_destPath.c_str(),
                                 ErrorText(reason).c_str()));
        return false;
    }
    task.m_destCreated.store(1, std::memory_order_release);
    return true;
}

// The tag goes before any audio, so a cancelled conversion carries it too; the module finds its
// reserved frame after it. gain: the file's meter whose room the tag keeps (null when the tag
// has no room for it).
void WriteTag(CConversionTask& task, COutputFile& file, CGainFile*& gain) {
    if (task.m_id3Version == 0)
        return;
    CPipeline& state = *task.m_pipeline;
    // Building the tag reads the source from the disk and may queue behind another file's
    // tag; its own work is bounded. All of it is a wait, not a stall.
    // The source's loudness values describe its level: measured values take their place, and
    // where the chain changes the level they describe other audio and stay out.
    const std::string levelChange =
        gain ? std::string()
             : ChainLevelChange(task.m_sourceChannels, task.m_sourceRate, task.m_destChannels,
                                task.m_destRate, task.m_fullBand != 0);
    const CId3Tag tag = [&] {
        CStageWaits building(state);
        CId3Tag built = BuildId3Tag(task.m_sourcePath, task.m_id3Version, {}, {},
                                    gain != nullptr || !levelChange.empty());
        if (gain && !ReserveGainRoom(built, task.m_id3Version, *gain))
            gain = nullptr;
        return built;
    }();
    for (const std::string& note : tag.m_notes)
        state.Log(note, LOG_INFO);
    if (!levelChange.empty() && tag.m_loudnessLeftOut)
        state.Log("ReplayGain values of the source left out: " + levelChange + ".", LOG_INFO);
    CStageWaits writing(state);
    if (!tag.m_bytes.empty() && !state.IsAbandoned() &&
        !file.Write(tag.m_bytes.data(), tag.m_bytes.size()))
        state.ReportError("Output file write error (" + file.Reason() + ")");
}

}  // namespace

int CConversionTask::RunEncoder() {
    if (!m_pipeline)
        return 0;
    m_encoding.store(1, std::memory_order_release);
    int result = 0;
    try {
        result = EncodeToMp3();
    } catch (...) {
        m_pipeline->ReportError(Format("An error occurred while encoding %s", m_destPath.c_str()));
        result = 0;
    }
    m_encoding.store(0, std::memory_order_release);
    return result;
}

int CConversionTask::EncodeToMp3() {
    CPipeline& state = *m_pipeline;
    COutputFile file;
    int guard = -1;
    const int reservedFd = state.TakeOutputFile(&guard);
    const bool reserved = file.Adopt(reservedFd, guard);
    // A reserved output file that will never be written leaves no empty file behind.
    auto discardReserved = [&] {
        if (reserved && file.Close())
            ::unlink(m_destPath.c_str());
    };

    CEncoderModule lame;
    switch (LoadEncoderModule(lame)) {
        case EncoderLoadResult::NotFound:
            discardReserved();
            state.ReportError("Error loading lame_enc.dll");
            {
                CStageWaits waiting(state);  // the user's time, not a stall
                ShowMessageBox("Error Loading Lame_enc.dll", MessageBoxIcon::Error);
            }
            return 0;
        case EncoderLoadResult::MissingEntryPoint:
            discardReserved();
            state.ReportError("Unable to get LAME interfaces");
            {
                CStageWaits waiting(state);
                ShowMessageBox("Unable to Get LAME Interfaces", MessageBoxIcon::Error);
            }
            return 0;
        case EncoderLoadResult::Loaded:
            break;
    }
    if (m_destChannels != 1 && m_destChannels != 2)
        throw std::invalid_argument("the encoder takes one or two channels");
    if (!m_encoderRing)
        throw std::logic_error("no ring to encode from");
    const uint32_t channels = m_destChannels;

    BE_CONFIG config;
    const int bitrate = m_bitrate;
    CEncoderChoice choice;
    choice.mode = m_bitrateMode;
    choice.kbps = bitrate;
    choice.vbrQuality = m_vbrQuality;
    choice.quality = m_lameQuality;
    FillEncoderConfig(config, m_destRate, channels, choice);
    // The encoder takes the nearest rate its MPEG version allows; say so rather than hide it.
    const int legal = LegalBitrate(bitrate, static_cast<int>(m_destRate));
    if (legal != bitrate && m_bitrateMode != BITRATE_VARIABLE)
        state.Log(Format("%d kbit/s is not possible at %u Hz; %d kbit/s used", bitrate, m_destRate,
                         legal),
                  LOG_INFO);

    auto finalReport = [&] { state.ReportProgress(true); };

    if (!m_part && !CreateOutput(*this, file, reserved)) {
        finalReport();
        return 1;
    }

    BE_DWORD samples = 0;
    BE_DWORD bufferSize = 0;
    HBE_STREAM stream = 0;
    BE_ERR error = lame.beInitStream(&config, &samples, &bufferSize, &stream);
    // Whole frames, and never more than the ring can hold, or a full ring would wait forever
    // for a chunk that cannot come.
    uint32_t chunk = std::min<uint32_t>(samples, m_encoderRing->Size() - 1);
    chunk -= chunk % channels;
    if (error == BE_ERR_SUCCESSFUL && (chunk == 0 || bufferSize == 0)) {
        lame.beCloseStream(stream);
        error = BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    if (error != BE_ERR_SUCCESSFUL) {
        state.ReportError(
            Format("Error opening encoding stream (%lu)", static_cast<unsigned long>(error)));
        file.Close();
        finalReport();
        return 1;
    }
    CStreamGuard streamGuard(lame, stream);
    // Measured only where the values can go: into the tag, whose room is kept in its padding.
    // What is measured is what a player plays: the frames decoded as they are written.
    CGainFile* gain = m_gain && m_id3Version != 0 && !m_part ? m_gain.get() : nullptr;
    CMp3Meter decoded;
    if (gain && (!gain->meter.Start(m_destRate, channels) ||
                 !decoded.Start(m_destRate, channels, [gain](const float* samples, size_t n) {
                     gain->meter.Add(samples, n);
                 })))
        gain = nullptr;
    if (!m_part)
        WriteTag(*this, file, gain);

    std::vector<int32_t> input(chunk);
    std::vector<uint8_t> output(bufferSize);
    std::vector<float> left(chunk / channels);
    std::vector<float> right(channels == 2 ? chunk / 2 : 0);
    // Samples handed to the encoder whose frames have not reached the file yet: the encoder
    // holds a few frames back, and a full disk takes none of them. Only what the file holds is
    // counted as done.
    uint64_t pending = 0;
    uint64_t fed = 0;      // the frames handed to the encoder
    uint64_t counted = 0;  // and of them those the file keeps, counted as done
    auto writeOutput = [&](BE_DWORD produced) {
        // A module that claims more than the buffer holds gets no read past its end.
        const size_t size = std::min<size_t>(produced, output.size());
        // A stage given up on writes nothing more: its file was already reported failed.
        if (file.HasFailed() || state.IsAbandoned())
            return;
        if (m_part) {
            m_part->bytes.insert(m_part->bytes.end(), output.data(), output.data() + size);
            return;
        }
        if (gain)
            decoded.Feed(output.data(), size, fed);
        CStageWaits writing(state);  // a slow disk is no stall
        if (size > 0 && !file.Write(output.data(), size)) {
            state.ReportError("Output file write error (" + file.Reason() + ")");
            return;
        }
        if (size > 0 && pending > 0) {
            state.Advance(pending);
            pending = 0;
        }
    };

    // Tells the batch when the stage stands still for the pause, and that it no longer does
    // once it goes on or ends.
    struct PauseMark {
        CPipeline& pipeline;
        bool held = false;
        void Set(bool now) {
            if (now != held)
                pipeline.StageHeld(now ? 1 : -1);
            held = now;
        }
        ~PauseMark() { Set(false); }
    } pauseMark{state};
    uint32_t lastReport = GetTickCount();
    while (state.IsRunning()) {
        if (state.IsPaused()) {
            pauseMark.Set(true);
            Sleep(PAUSE_MS);
            continue;
        }
        pauseMark.Set(false);
        const uint32_t now = GetTickCount();
        if (now - lastReport > REPORT_INTERVAL_MS) {
            lastReport = GetTickCount();
            state.ReportProgress(false);
        }

        const uint32_t seen = m_encoderRing->Changes();
        const ChunkPlan plan = PlanChunk(
            chunk, channels,
            [this] {
                return m_decoding.load(std::memory_order_acquire) ||
                       m_processing.load(std::memory_order_acquire);
            },
            [this] { return m_encoderRing->Available(0); });
        if (plan.wait) {
            m_encoderRing->WaitForData(seen, chunk, RING_WAIT_MS);
            continue;
        }
        const uint32_t n = plan.samples;
        if (plan.last)
            chunk = 0;
        m_encoderRing->Read(input.data(), n, 0);

        BE_DWORD produced = 0;
        if (channels == 1) {
            for (uint32_t i = 0; i < n; ++i)
                left[i] = static_cast<float>(input[i]) * SAMPLE_SCALE;
            error = lame.beEncodeChunkFloatS16NI(stream, n, left.data(), nullptr, output.data(),
                                                 &produced);
        } else {
            for (uint32_t i = 0; i < n / 2; ++i) {
                left[i] = static_cast<float>(input[2 * i]) * SAMPLE_SCALE;
                right[i] = static_cast<float>(input[2 * i + 1]) * SAMPLE_SCALE;
            }
            error = lame.beEncodeChunkFloatS16NI(stream, n / 2, left.data(), right.data(),
                                                 output.data(), &produced);
        }
        if (error != BE_ERR_SUCCESSFUL) {
            state.ReportError(
                Format("beEncodeChunk() failed (%lu)", static_cast<unsigned long>(error)));
        } else if (m_part) {
            // A part counts what it encodes for the file, not its pre- and post-roll.
            fed += n / channels;
            const uint64_t kept = m_part->KeptOf(fed);
            writeOutput(produced);
            state.Advance((kept - counted) * channels);
            counted = kept;
        } else {
            fed += n / channels;
            pending += n;
            writeOutput(produced);
        }
        if (chunk == 0)
            break;
    }

    if (state.IsAbandoned()) {
        // Given up on: no end sequence, since an Info frame would claim what never reached
        // the file. What is there ends on a whole frame (a failed write is cut back), and
        // the batch says what that is.
        streamGuard.Close();
        file.Close();
        state.AbandonedStageEnded();
        return 0;
    }
    if (m_part) {
        const bool complete = chunk == 0 && state.IsRunning();
        // Every part ends as a file would: the file may end in any of them.
        BE_DWORD produced = 0;
        if (lame.beDeinitStream(stream, output.data(), &produced) == BE_ERR_SUCCESSFUL) {
            writeOutput(produced);
            m_part->flushed = true;
        }
        streamGuard.Close();
        m_part->stream = stream;
        m_part->fed = fed;
        m_part->complete.store(complete ? 1 : 0, std::memory_order_release);
        finalReport();
        return 1;
    }
    // The end sequence runs after every loop end, so a cancelled or failed conversion still
    // leaves a well-formed, tagged file with what was encoded.
    BE_DWORD produced = 0;
    error = lame.beDeinitStream(stream, output.data(), &produced);
    if (error != BE_ERR_SUCCESSFUL) {
        state.ReportError(Format("beExitStream failed (%lu)", static_cast<unsigned long>(error)));
    } else {
        writeOutput(produced);
        // The flush gave out every frame the encoder held back.
        if (pending > 0 && !file.HasFailed())
            state.Advance(pending);
    }
    streamGuard.Close();
    // Closing and tagging may wait on a slow disk; that is no stall.
    CStageWaits closing(state);
    if (!file.Close() && !file.HasFailed())
        state.ReportError("Output file write error (" + file.Reason() + ")");
    if (lame.beWriteInfoTag)
        lame.beWriteInfoTag(stream, m_destPath.c_str());
    else
        lame.beWriteVBRHeader(m_destPath.c_str());
    if (gain && decoded.Good() && !file.HasFailed() && state.IsRunning()) {
        gain->meter.IncludePeak(decoded.LeftOutPeak());
        gain->path = m_destPath;
        gain->measured.store(1, std::memory_order_release);
    }

    finalReport();
    return 1;
}

int CConversionTask::WriteJoinedParts(const std::vector<std::shared_ptr<CSplitPart>>& parts) {
    CPipeline& state = *m_pipeline;
    CEncoderModule lame;
    if (parts.empty() || LoadEncoderModule(lame) != EncoderLoadResult::Loaded)
        return 0;
    // Constant rate streams keep no reservoir: their frames join as they are.
    const bool reservoir = m_bitrateMode != BITRATE_CONSTANT;
    size_t end = FileEndsIn(parts);
    std::vector<uint8_t> joined;
    if (end != SIZE_MAX) {
        joined = JoinParts(parts, end, reservoir);
        if (joined.empty()) {
            state.ReportError(Format("The parts of %s could not be joined", m_destPath.c_str()));
            // What the first part made alone is still a file.
            end = 0;
            joined = JoinParts(parts, end, reservoir);
            if (joined.empty())
                end = SIZE_MAX;
        }
    }
    COutputFile file;
    // A file the disk took only part of keeps the frames that got in, as one pipeline's does.
    bool cut = false;
    uint64_t framesKept = 0;  // then: its audio frames, the reserved one not counted
    if (end != SIZE_MAX) {
        CGainFile* noGain = nullptr;
        int guard = -1;
        const int reserved = state.TakeOutputFile(&guard);
        if (CreateOutput(*this, file, file.Adopt(reserved, guard))) {
            WriteTag(*this, file, noGain);
            CStageWaits writing(state);
            std::vector<size_t> bounds = Mp3FrameBounds(joined.data(), joined.size());
            if (bounds.empty())
                bounds = {0, joined.size()};
            cut = file.HasFailed();
            if (!cut) {
                const size_t frames = file.WriteFrames(joined.data(), bounds);
                if (file.HasFailed()) {
                    cut = true;
                    framesKept = frames > 0 ? frames - 1 : 0;
                    state.ReportError("Output file write error (" + file.Reason() + ")");
                }
            }
            if (!file.Close() && !file.HasFailed())
                state.ReportError("Output file write error (" + file.Reason() + ")");
        }
    }
    // Every waiting tag is taken: the one of the part the file ends in goes into it, counted
    // over the whole file; the others are written to no file, which ends their streams.
    const bool created = m_destCreated.load(std::memory_order_acquire) != 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const CSplitPart& part = *parts[i];
        // A part given up on may still run: nothing of it is touched.
        if (!part.ended.load(std::memory_order_acquire) || !part.flushed || !lame.beWriteInfoTag)
            continue;
        // A file cut short ends on frames of no part's end: its tag counts what is there and
        // gives no end padding, as one pipeline's after a full disk.
        if (i == end && created && cut)
            lame.beWriteInfoTag(part.stream, m_destPath.c_str());
        else if (i == end && created)
            lame.beWriteJoinedInfoTag(part.stream, m_destPath.c_str());
        else
            lame.beWriteInfoTag(part.stream, "");
    }
    // The file's count is what it holds: the parts before the one it ends in as cut, and that
    // one's samples after its pre-roll, to its end; of a file cut short, its frames.
    uint64_t held = 0;
    if (created && end != SIZE_MAX) {
        for (size_t i = 0; i < end; ++i)
            held += parts[i]->keepFrames * parts[i]->frameSamples;
        const CSplitPart& last = *parts[end];
        const uint64_t preRoll = last.span.outFirst - last.span.outStart;
        held += last.fed > preRoll ? last.fed - preRoll : 0;
        if (cut)
            held = std::min(held, framesKept * last.frameSamples);
    }
    state.SettleSamplesDone(held * m_destChannels);
    state.ReportProgress(true);
    return end == parts.size() - 1 ? 1 : 0;
}
