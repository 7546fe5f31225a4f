// How the stages hand samples to each other: waits that wake only when enough is there, the
// per-sample conversion, and an MP3 file that does not depend on either.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "batch/ConversionState.h"
#include "engine/DecodeStage.h"
#include "engine/Engine.h"
#include "engine/Pipeline.h"
#include "engine/RingBuffer.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/StandInWindow.h"
#include "tests/fixtures/TaskFixture.h"
#include "tests/fixtures/TempDir.h"

namespace {

using namespace std::chrono_literals;

// One side waits for an amount; the other side moves its position in small steps. The waiter
// must sleep through the steps that leave it short and wake soon after the one that is enough.
struct AmountCase {
    const char* name;
    bool writerWaits;  // else the reader waits for data
};

class RingAmountWait : public testing::TestWithParam<AmountCase> {};

TEST_P(RingAmountWait, WakesOnlyOnceTheAmountIsThere) {
    constexpr uint32_t SIZE = 1000;
    constexpr uint32_t NEED = 400;
    SampleRing ring(SIZE);
    std::vector<int> block(SIZE, 1);
    const bool writerWaits = GetParam().writerWaits;
    if (writerWaits) {
        ASSERT_EQ(ring.Write(block.data(), SIZE - 1), SIZE - 1);  // full
    }

    std::atomic<bool> waiting{false};
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        const uint32_t seen = ring.Changes();
        waiting = true;
        if (writerWaits)
            ring.WaitForSpace(seen, NEED, 60000);
        else
            ring.WaitForData(seen, NEED, 60000);
        woke = true;
    });
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);

    // Three steps of 100 leave the waiter short.
    for (int step = 0; step < 3; ++step) {
        if (writerWaits) {
            ASSERT_EQ(ring.Read(block.data(), 100, 0), 100u);
        } else {
            ASSERT_EQ(ring.Write(block.data(), 100), 100u);
        }
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(woke) << "woken after " << (step + 1) * 100 << " of " << NEED;
    }
    const auto start = std::chrono::steady_clock::now();
    if (writerWaits) {
        ASSERT_EQ(ring.Read(block.data(), 100, 0), 100u);
    } else {
        ASSERT_EQ(ring.Write(block.data(), 100), 100u);
    }
    waiter.join();
    EXPECT_TRUE(woke);
    // A wake that came only with the wait's limit would take a minute; half that is a bound no
    // busy machine reaches.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

INSTANTIATE_TEST_SUITE_P(Sides, RingAmountWait,
                         testing::Values(AmountCase{"WriterWaitsForRoom", true},
                                         AmountCase{"ReaderWaitsForData", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RingAmountWait, AWakeEndsTheWaitAndPlainWaitersStillWakeOnEveryMove) {
    SampleRing ring(1000);
    std::vector<int> block(100, 1);
    // A flag changed with Wake (a cancel) ends an amount wait at once.
    // Seen before the thread starts: a wake that comes before the thread waits still ends it.
    const uint32_t before = ring.Changes();
    std::thread waiter([&] { ring.WaitForData(before, 500, 60000); });
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    ring.Wake();
    waiter.join();
    // A wake that came only with the wait's limit would take a minute; half that is a bound no
    // busy machine reaches.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    // After an amount wait, a plain wait is woken by a move of any size again.
    const uint32_t seen = ring.Changes();
    ring.Write(block.data(), 1);
    EXPECT_NE(ring.Changes(), seen);
}

// The conversion of a decoded value must be nearbyint's, halfway cases to even, for every value
// the decoder can give.
TEST(FloatToSample32, EqualsNearbyintOnHalvesAndRandomValues) {
    auto reference = [](float f) -> int32_t {
        const double x = static_cast<double>(f) * 2147483648.0;
        if (x >= 2147483647.0)
            return 2147483647;
        if (!(x >= -2147483648.0))
            return INT32_MIN;
        return static_cast<int32_t>(std::nearbyint(x));
    };
    std::vector<float> values;
    for (int k = -6; k <= 6; ++k)
        values.push_back(std::ldexp(static_cast<float>(k) + 0.5f, -31));  // exact halves
    for (float f : {0.0f, -0.0f, 1.0f, -1.0f, 0.99999994f, -0.99999994f,
                    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min()})
        values.push_back(f);
    std::mt19937 random(24);
    std::uniform_real_distribution<float> sample(-1.2f, 1.2f);
    std::uniform_int_distribution<int> exponent(-40, 0);
    for (int i = 0; i < 1000000; ++i)
        values.push_back(i % 2 ? sample(random) : std::ldexp(sample(random), exponent(random)));
    int wrong = 0;
    for (float f : values)
        if (FloatToSample32(f) != reference(f) && ++wrong <= 5)
            ADD_FAILURE() << "value " << f << ": " << FloatToSample32(f) << " instead of "
                          << reference(f);
    EXPECT_EQ(wrong, 0);
}

std::vector<char> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Convert(const CConversionTask& task) {
    CMessageQueue queue;
    auto state = std::make_shared<CConversionState>();
    state->m_window = CWindowPort::Create(queue, [](Message&) -> intptr_t { return 1; });
    state->m_batchSamplesTotal = task.m_totalSamples;
    state->m_running = 1;
    auto pipeline = CPipeline::Create(task, 0, state);
    auto worker = CThread::Create([pipeline] {
        pipeline->Run(60000);
        return 0;
    });
    worker->Resume();
    while (!worker->WaitFor(5))
        queue.ProcessAll();
    EXPECT_FALSE(pipeline->HasFailed()) << pipeline->FirstError();
    return pipeline->Task().m_destPath;
}

// The same source converted with the stages woken on what they wait for and with the stages
// polling every millisecond (hand-offs of other sizes at other moments) gives the same bytes.
struct FormatCase {
    const char* name;
    uint32_t sourceRate, sourceChannels, destRate, destChannels;
};

class HandoffBytes : public testing::TestWithParam<FormatCase> {};

TEST_P(HandoffBytes, TheMp3FileDoesNotDependOnHowTheStagesHandOver) {
    InitializeEngine();
    fixtures::TempDir dir;
    const FormatCase& c = GetParam();
    fixtures::OggStream spec;
    spec.rate = c.sourceRate;
    spec.channels = c.sourceChannels;
    // Longer than a ring holds, so the rings fill and the waits for room happen.
    spec.frames = uint64_t{c.sourceRate} * 20;
    spec.tones = {{440, -10, 1u}, {3000, -20, 2u}};
    fixtures::WriteOgg(dir.File("in.ogg"), spec);

    std::vector<std::vector<char>> outputs;
    for (const bool polls : {false, true}) {
        g_ringWaitPolls = polls;
        const std::string dest = dir.File(polls ? "polls.mp3" : "woken.mp3");
        Convert(fixtures::MakeTask(dir.File("in.ogg"), spec, dest, c.destRate, c.destChannels));
        g_ringWaitPolls = false;
        outputs.push_back(Bytes(dest));
        const fixtures::Mp3Info info = fixtures::DecodeMp3(dest);
        EXPECT_NEAR(static_cast<double>(info.frames),
                    spec.frames * double(c.destRate) / c.sourceRate, 1.0);
    }
    ASSERT_GT(outputs[0].size(), 100000u);
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

INSTANTIATE_TEST_SUITE_P(Formats, HandoffBytes,
                         testing::Values(FormatCase{"Stereo44100", 44100, 2, 44100, 2},
                                         FormatCase{"Stereo48000ToMono44100", 48000, 2, 44100, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
