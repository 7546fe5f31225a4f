// The decode and processing stages on their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "batch/ConversionState.h"
#include "engine/ConversionTask.h"
#include "engine/DecodeStage.h"
#include "engine/Engine.h"
#include "engine/ProcessStage.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/StandInWindow.h"
#include "tests/fixtures/TempDir.h"

namespace {

struct SampleCase {
    float value;
    int32_t expected;
};

class FloatToSampleTest : public testing::TestWithParam<SampleCase> {};

TEST_P(FloatToSampleTest, ConvertsOneDecodedValue) {
    EXPECT_EQ(FloatToSample32(GetParam().value), GetParam().expected);
}

// The scale is 2^31: 0.5 gives 2^30, and 0.001 gives 2147483.648, which rounds to 2147484. Values
// at or past the ends saturate, including infinity. NaN gives INT32_MIN.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatToSampleTest,
    testing::Values(SampleCase{1.0f, 2147483647}, SampleCase{-1.0f, INT32_MIN},
                    SampleCase{0.5f, 1073741824}, SampleCase{0.001f, 2147484},
                    SampleCase{2.0f, 2147483647}, SampleCase{-3.5f, INT32_MIN}, SampleCase{0.0f, 0},
                    SampleCase{std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
                    SampleCase{std::numeric_limits<float>::infinity(), 2147483647},
                    // 2^-32 is half a step: halfway rounds to even.
                    SampleCase{std::ldexp(1.0f, -32), 0}, SampleCase{std::ldexp(3.0f, -32), 2}));

// A task whose stages report to a window that this thread can read.
struct StageHarness : CStandInWindow {
    // The state points at this window's port and is marked running, so stages report here and do
    // not see a cancel. The task lives inside the pipeline, so the raw pointer stays valid as long
    // as pipeline does.
    StageHarness() {
        InitializeEngine();
        state = std::make_shared<CConversionState>();
        state->m_window = port;
        state->m_running = 1;
        pipeline = CPipeline::Create(CConversionTask{}, 0, state);
        task = &pipeline->Task();
    }
    std::shared_ptr<CConversionState> state;
    std::shared_ptr<CPipeline> pipeline;
    CConversionTask* task = nullptr;
};

// Two tones at different levels give values that do not fall on 16-bit steps. This lets the check
// tell full 32-bit output from output widened from 16 bits.
TEST(DecodeStage, WritesEveryFrameInterleavedAtTheDecodersFullPrecision) {
    fixtures::TempDir dir;
    fixtures::OggStream spec;
    spec.frames = 1000;
    spec.tones = {fixtures::Tone{1000, -3, 1u}, fixtures::Tone{3000, -9, 2u}};
    fixtures::WriteOgg(dir.File("a.ogg"), spec);
    const fixtures::OggDecoded reference = fixtures::DecodeOgg(dir.File("a.ogg"));

    StageHarness h;
    h.task->m_sourcePath = dir.File("a.ogg");
    h.task->m_sourceRate = 44100;
    h.task->m_sourceChannels = 2;
    // 1 means the whole source went into the ring.
    EXPECT_EQ(h.task->DecodeToRing(), 1);
    // 1000 stereo frames are read as 2000 interleaved samples.
    ASSERT_EQ(h.pipeline->DecodeRing().Available(0), 2000u);
    std::vector<int32_t> samples(2000);
    h.pipeline->DecodeRing().Read(samples.data(), 2000, 0);
    ASSERT_EQ(reference.pcm.size(), 2000u);
    int mismatches = 0;
    int belowSixteenBits = 0;  // samples that a cut to 16 bits would have changed
    for (size_t i = 0; i < samples.size(); ++i) {
        mismatches += samples[i] != FloatToSample32(reference.pcm[i]);
        // A nonzero low 16 bits marks a sample that could not have come from 16-bit data. More
        // than half must show it.
        belowSixteenBits += (samples[i] & 0xFFFF) != 0;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(belowSixteenBits, 1000);
    EXPECT_TRUE(h.log.empty());
}

// Twenty seconds overfills the ring, so the decoder blocks on free space. A cancel then arrives
// while it waits.
TEST(DecodeStage, CancelWhileTheRingIsFullIsNoError) {
    fixtures::TempDir dir;
    fixtures::OggStream spec;
    spec.frames = 44100 * 20;  // more than the ring holds
    fixtures::WriteOgg(dir.File("long.ogg"), spec);
    StageHarness h;
    h.task->m_sourcePath = dir.File("long.ogg");
    h.task->m_sourceRate = 44100;
    h.task->m_sourceChannels = 2;
    std::thread canceller([&] {
        // The canceller waits until free space drops below DECODE_FRAMES * 2 and then lets 20 ms
        // pass, so the decoder is stalled on the full ring when m_running is cleared.
        while (h.pipeline->DecodeRing().FreeSpace() >= DECODE_FRAMES * 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h.state->m_running = 0;
    });
    // A cancel still returns 1 and logs nothing; the ring is left as it was, not drained.
    EXPECT_EQ(h.task->DecodeToRing(), 1);
    canceller.join();
    EXPECT_LT(h.pipeline->DecodeRing().FreeSpace(), DECODE_FRAMES * 2);
    EXPECT_TRUE(h.log.empty());
}

TEST(DecodeStage, SourceThatCannotBeOpenedForDecoding) {
    StageHarness h;
    h.task->m_sourcePath = "/nonexistent/quillon/x.ogg";
    h.task->m_sourceRate = 44100;
    h.task->m_sourceChannels = 2;
    // A source that cannot be opened returns 0, logs the path with the system error text, and
    // marks the whole pipeline failed.
    EXPECT_EQ(h.task->DecodeToRing(), 0);
    // Queued messages reach the window only when the queue is processed, so LogTexts is read after
    // this.
    h.queue.ProcessAll();
    EXPECT_EQ(h.LogTexts(), std::vector<std::string>{"Error : could not open file : "
                                                     "/nonexistent/quillon/x.ogg (No such file or "
                                                     "directory)"});
    EXPECT_TRUE(h.pipeline->HasFailed());
}

// A chain built by the processing stage's own code, with inert stand-ins for the program's
// "input" and "output" effects; it never flows.
class BuiltChain {
public:
    // Input and output use 32-bit signed samples. The running signal starts at the source rate and
    // channel count with an unknown length, and the requested signal is fixed at that start.
    BuiltChain(uint32_t sourceChannels, uint32_t sourceRate) {
        InitializeEngine();
        sox_encodinginfo_t encoding = {};
        encoding.encoding = SOX_ENCODING_SIGN2;
        encoding.bits_per_sample = 32;
        m_encoding = encoding;
        m_chain = sox_create_effects_chain(&m_encoding, &m_encoding);
        running = {static_cast<sox_rate_t>(sourceRate), sourceChannels, 32, SOX_UNKNOWN_LEN,
                   nullptr};
        m_requested = running;
    }
    ~BuiltChain() { sox_delete_effects_chain(m_chain); }

    std::string Add(const std::vector<std::vector<std::string>>& steps) {
        return AddChainEffects(m_chain, steps, running, m_requested, [](const std::string& name) {
            static const sox_effect_handler_t input = {"input", nullptr, SOX_EFF_MCHAN, nullptr,
                                                       nullptr, nullptr, nullptr,       nullptr,
                                                       nullptr, 0};
            static const sox_effect_handler_t output = {"output", nullptr, SOX_EFF_MCHAN, nullptr,
                                                        nullptr,  nullptr, nullptr,       nullptr,
                                                        nullptr,  0};
            return sox_create_effect(name == "input" ? &input : &output);
        });
    }
    // Each effect in the chain as its name and its output "rate/channels".
    std::vector<std::string> Effects() const {
        std::vector<std::string> names;
        for (size_t i = 0; i < m_chain->length; ++i) {
            // Only the first instance of each effect is read, as all instances share the handler
            // and output signal.
            const sox_effect_t& e = m_chain->effects[i][0];
            names.push_back(std::string(e.handler.name) + " " +
                            std::to_string(static_cast<int>(e.out_signal.rate)) + "/" +
                            std::to_string(e.out_signal.channels));
        }
        return names;
    }

    // Updated by each added effect, so after Add it holds what the chain delivers, which
    // ChainOutputError checks.
    sox_signalinfo_t running;

private:
    sox_encodinginfo_t m_encoding;
    sox_signalinfo_t m_requested;
    sox_effects_chain_t* m_chain;
};

// A source swapped for a named pipe after its scan: neither the check nor the decoder waits
// for a writer that never comes.
TEST(DecodeStage, ASourceThatBecameANamedPipeIsRefusedAtOnce) {
    fixtures::TempDir dir;
    const std::string pipe = dir.File("swapped.ogg");
    // A FIFO under an .ogg name stands where a regular file was scanned.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    StageHarness h;
    h.task->m_sourcePath = pipe;
    h.task->m_sourceRate = 44100;
    h.task->m_sourceChannels = 2;
    // The check and the decode run on another thread. An open that blocks on the FIFO then shows
    // up as a 10 s timeout instead of a hung test.
    auto decoded = std::async(std::launch::async, [&] {
        const bool checked = h.task->CheckSourceFile(pipe);
        return std::make_pair(checked, h.task->DecodeToRing());
    });
    if (decoded.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "the stage waits on the pipe";
        // Opening the FIFO for writing wakes a reader blocked in open. Two rounds 100 ms apart
        // cover the check and the decoder each blocking in turn.
        for (int i = 0; i < 2; ++i) {  // release both opens
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const auto [checked, result] = decoded.get();
    EXPECT_FALSE(checked);
    EXPECT_EQ(result, 0);
    h.queue.ProcessAll();
    // Both steps refuse the FIFO: the check logs a file error, and the decoder logs its own open
    // failure with the same reason.
    EXPECT_EQ(h.LogTexts(), (std::vector<std::string>{"File Error: Not a regular file",
                                                      "Error : could not open file : " + pipe +
                                                          " (Not a regular file)"}));
}

struct ChainCase {
    const char* name;
    uint32_t sourceChannels, sourceRate, destChannels, destRate;
    std::vector<std::string> effects;  // as libsox built them: name and output rate/channels
};

class ChainTest : public testing::TestWithParam<ChainCase> {};

// The steps from ChainFor must all be accepted and give exactly the listed effects in order. They
// must end at the destination rate and channel count.
TEST_P(ChainTest, LibsoxBuildsTheNeededEffectsInOrder) {
    const ChainCase& c = GetParam();
    BuiltChain chain(c.sourceChannels, c.sourceRate);
    EXPECT_EQ(chain.Add(ChainFor(c.sourceChannels, c.sourceRate, c.destChannels, c.destRate)), "");
    EXPECT_EQ(chain.Effects(), c.effects);
    EXPECT_EQ(ChainOutputError(chain.running, c.destRate, c.destChannels), "");
}

// Channel changes come before the rate change, and the filters follow at the output rate. Six
// channels use remix for stereo but channels for mono. Mono to stereo also uses channels.
INSTANTIATE_TEST_SUITE_P(
    Chains, ChainTest,
    testing::Values(
        ChainCase{"Same",
                  2,
                  44100,
                  2,
                  44100,
                  {"input 44100/2", "lowpass 44100/2", "highpass 44100/2", "output 44100/2"}},
        ChainCase{"Rate",
                  2,
                  48000,
                  2,
                  44100,
                  {"input 48000/2", "rate 44100/2", "lowpass 44100/2", "highpass 44100/2",
                   "output 44100/2"}},
        ChainCase{"MonoAndRate",
                  2,
                  48000,
                  1,
                  44100,
                  {"input 48000/2", "channels 48000/1", "rate 44100/1", "lowpass 44100/1",
                   "highpass 44100/1", "output 44100/1"}},
        ChainCase{"MonoToStereo",
                  1,
                  22050,
                  2,
                  22050,
                  {"input 22050/1", "channels 22050/2", "lowpass 22050/2", "highpass 22050/2",
                   "output 22050/2"}},
        ChainCase{"SixToStereo",
                  6,
                  44100,
                  2,
                  44100,
                  {"input 44100/6", "remix 44100/2", "lowpass 44100/2", "highpass 44100/2",
                   "output 44100/2"}},
        ChainCase{"SixToMono",
                  6,
                  44100,
                  1,
                  44100,
                  {"input 44100/6", "channels 44100/1", "lowpass 44100/1", "highpass 44100/1",
                   "output 44100/1"}},
        // The one effect that may be missing: no 7000 Hz low-pass at 12000 Hz and below.
        ChainCase{"LowRateWithoutLowpass",
                  2,
                  44100,
                  2,
                  8000,
                  {"input 44100/2", "rate 8000/2", "highpass 8000/2", "output 8000/2"}}),
    [](const testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

struct BrokenChainCase {
    const char* name;
    std::vector<std::vector<std::string>> steps;
    std::string expected;
};

class BrokenChainTest : public testing::TestWithParam<BrokenChainCase> {};

// Each kind of failure has its own text: an unknown effect, options the effect rejects, and
// options it accepts but cannot start with. In the last case 30000 Hz lies above the 22050 Hz
// limit of a 44100 Hz signal.
TEST_P(BrokenChainTest, SaysWhatIsNotAsAsked) {
    BuiltChain chain(2, 44100);
    EXPECT_EQ(chain.Add(GetParam().steps), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, BrokenChainTest,
    testing::Values(BrokenChainCase{"MissingEffect",
                                    {{"input"}, {"nosuchfilter", "1"}, {"output"}},
                                    "the effect \"nosuchfilter\" is missing"},
                    BrokenChainCase{"RefusedOptions",
                                    {{"input"}, {"rate", "very-fast-please"}, {"output"}},
                                    "the effect \"rate\" refuses \"very-fast-please\""},
                    BrokenChainCase{"EffectThatCannotStart",
                                    {{"input"}, {"highpass", "30000"}, {"output"}},
                                    "the effect \"highpass\" cannot start with \"30000\""}),
    [](const testing::TestParamInfo<BrokenChainCase>& info) { return info.param.name; });

// An effect that fails in the middle of the flow, between a short source and a sink.
int ShortDrain(sox_effect_t*, sox_sample_t* out, size_t* count) {
    // The count is thread_local and persists across chains on the same thread. Every fourth call
    // overall ends the source with SOX_EOF, and the rest fill the block with silence.
    static thread_local int calls = 0;
    if (++calls % 4 == 0) {
        *count = 0;
        return SOX_EOF;
    }
    std::fill(out, out + *count, 0);
    return SOX_SUCCESS;
}
// Always fails with SOX_EPERM and produces nothing, so the flow breaks on the first block that
// reaches it.
int FailingFlow(sox_effect_t*, const sox_sample_t*, sox_sample_t*, size_t*, size_t* out) {
    *out = 0;
    return SOX_EPERM;
}
// Consumes whatever arrives and passes nothing on.
int SinkFlow(sox_effect_t*, const sox_sample_t*, sox_sample_t*, size_t*, size_t* out) {
    *out = 0;
    return SOX_SUCCESS;
}

// The first chains of a process, built by several files at the same moment: each is whole, and
// libsox's heap stays so (the sanitizer builds report a leak or a corruption when it does not).
TEST(ProcessStage, ChainsBuiltAtTheSameMomentAreEachWhole) {
    // Eight threads each build their own six-channel chain. The counter acts as a barrier, so
    // every Add call starts at about the same moment.
    constexpr int FILES = 8;
    std::atomic<int> ready{0};
    std::vector<std::string> problems(FILES);
    std::vector<std::vector<std::string>> effects(FILES);
    std::vector<std::thread> files;
    for (int i = 0; i < FILES; ++i) {
        files.emplace_back([&, i] {
            BuiltChain chain(6, 48000);
            ++ready;
            while (ready.load() < FILES)
                std::this_thread::yield();
            // 6 channels at 48000 Hz to stereo at 22050 Hz needs every kind of step: remix, rate
            // and both filters.
            problems[i] = chain.Add(ChainFor(6, 48000, 2, 22050));
            effects[i] = chain.Effects();
        });
    }
    for (std::thread& t : files)
        t.join();
    for (int i = 0; i < FILES; ++i) {
        EXPECT_EQ(problems[i], "") << i;
        EXPECT_EQ(effects[i], (std::vector<std::string>{"input 48000/6", "remix 48000/2",
                                                        "rate 22050/2", "lowpass 22050/2",
                                                        "highpass 22050/2", "output 22050/2"}))
            << i;
    }
}

TEST(ProcessStage, AFlowThatFailsWhileRunningIsReportedAndACancelIsNot) {
    InitializeEngine();
    // Four runs: a chain with or without the failing middle effect, flowed while running or after
    // a cancel. Only a failure while running must be reported.
    for (const bool fails : {false, true}) {
        for (const int running : {1, 0}) {
            sox_encodinginfo_t encoding = {};
            encoding.encoding = SOX_ENCODING_SIGN2;
            encoding.bits_per_sample = 32;
            sox_effects_chain_t* chain = sox_create_effects_chain(&encoding, &encoding);
            sox_signalinfo_t signal = {44100, 2, 32, SOX_UNKNOWN_LEN, nullptr};
            const sox_signalinfo_t requested = signal;
            static const sox_effect_handler_t handlers[] = {
                {"input", nullptr, SOX_EFF_MCHAN, nullptr, nullptr, nullptr, ShortDrain, nullptr,
                 nullptr, 0},
                {"middle", nullptr, SOX_EFF_MCHAN, nullptr, nullptr, FailingFlow, nullptr, nullptr,
                 nullptr, 0},
                {"output", nullptr, SOX_EFF_MCHAN, nullptr, nullptr, SinkFlow, nullptr, nullptr,
                 nullptr, 0}};
            // The middle handler is skipped when this run should not fail, which leaves source and
            // sink joined directly.
            for (const auto& handler : handlers) {
                if (&handler == &handlers[1] && !fails)
                    continue;
                sox_effect_t* effect = sox_create_effect(&handler);
                ASSERT_EQ(sox_add_effect(chain, effect, &signal, &requested), SOX_SUCCESS);
                // sox_add_effect keeps its own copies, so the created effect is freed right after
                // adding it.
                std::free(effect);
            }
            // FlowEffects asks the callback whether to go on; a cancelled run reports nothing even
            // when the flow broke.
            const std::string failure = FlowEffects(chain, [running] { return running != 0; });
            sox_delete_effects_chain(chain);
            if (fails && running)
                EXPECT_EQ(failure, "Processing the audio failed (libsox -1)");
            else
                EXPECT_EQ(failure, "") << "fails " << fails << ", running " << running;
        }
    }
}

TEST(ProcessStage, AChainThatCannotBeBuiltStopsTheBatchWithoutAnEncoder) {
    StageHarness h;
    h.task->m_sourceRate = 44100;
    h.task->m_sourceChannels = 2;
    // At a 100 Hz output the signal's limit is 50 Hz, so a 100 Hz high-pass cannot start.
    h.task->m_destRate = 100;  // no 100 Hz high-pass at 100 Hz
    h.task->m_destChannels = 2;
    // Building fails before any audio moves. The stage returns 0, fails the pipeline, starts no
    // encode thread and leaves m_processing at 0.
    EXPECT_EQ(h.task->RunProcessing(), 0);
    h.queue.ProcessAll();
    EXPECT_EQ(h.LogTexts(),
              std::vector<std::string>{"The processing chain cannot be built: the effect "
                                       "\"highpass\" cannot start with \"100\""});
    EXPECT_TRUE(h.pipeline->HasFailed());
    EXPECT_EQ(h.pipeline->m_encodeThread.Get(), nullptr);
    EXPECT_EQ(h.task->m_processing.load(), 0);
}

TEST(ProcessStage, AChainThatGivesAnotherFormatIsRefused) {
    // The text gives what the chain delivers and then the asked rate and channels.
    sox_signalinfo_t output = {44100, 2, 32, SOX_UNKNOWN_LEN, nullptr};
    EXPECT_EQ(ChainOutputError(output, 44100, 2), "");
    EXPECT_EQ(ChainOutputError(output, 22050, 2),
              "it gives 44100 Hz, 2 channel(s) instead of 22050 Hz, 2");
    EXPECT_EQ(ChainOutputError(output, 44100, 1),
              "it gives 44100 Hz, 2 channel(s) instead of 44100 Hz, 1");
}

// Each output side is a comma list of "channel v gain" terms. Gains on one side must sum to 1
// within 1e-4, so inputs at full scale cannot add past full scale.
TEST(ProcessStage, DownmixKeepsSidesApartAndCannotClip) {
    for (uint32_t channels = 3; channels <= 8; ++channels) {
        const auto outputs = StereoDownmix(channels);
        ASSERT_EQ(outputs.size(), 2u) << channels;
        for (int side = 0; side < 2; ++side) {
            double sum = 0;
            std::string spec = outputs[side];
            size_t pos = 0;
            while (pos < spec.size()) {
                size_t comma = spec.find(',', pos);
                if (comma == std::string::npos)
                    comma = spec.size();
                const std::string part = spec.substr(pos, comma - pos);
                // The gain is read from just after the 'v' to the end of the term.
                sum += std::stod(part.substr(part.find('v') + 1));
                pos = comma + 1;
            }
            EXPECT_NEAR(sum, 1.0, 1e-4) << channels << " channels, side " << side;
        }
    }
    // Front left (1) only on the left, front right (3 of 6) only on the right.
    const auto six = StereoDownmix(6);
    // For six channels the left side begins with channel 1 and the right side holds channel 3.
    // Neither side holds the other's front channel, and the left leaves out channel 6.
    EXPECT_EQ(six[0].rfind("1v", 0), 0u);
    EXPECT_EQ(six[0].find("3v"), std::string::npos);
    EXPECT_NE(six[1].find("3v"), std::string::npos);
    EXPECT_EQ(six[1].find("1v"), std::string::npos);
    EXPECT_EQ(six[0].find("6v"), std::string::npos);  // no LFE
    // Mono and stereo need no downmix and get no remix spec.
    EXPECT_TRUE(StereoDownmix(2).empty());
    EXPECT_TRUE(StereoDownmix(1).empty());
}

}  // namespace
