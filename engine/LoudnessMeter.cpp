// Integrated loudness (ITU-R BS.1770-4, EBU R 128) and sample peak, measured while encoding.
// Built for speed: it runs on every sample the encoder gets, so the two channels of a frame go
// through the K-weighting filter side by side in one vector, the peak is taken in the same
// pass, and each 100 ms of squares is summed once and shared by the four 400 ms blocks it
// belongs to.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ReplayGain.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Two doubles in one register: the left and right channel of a frame.
typedef double Pair __attribute__((vector_size(16)));
typedef int32_t IntPair __attribute__((vector_size(8)));

constexpr double PI = 3.14159265358979323846;
// The lowest rate an MP3 has (the shelf needs more than twice its 1.7 kHz corner), and a
// highest far above any.
constexpr uint32_t MIN_RATE = 8000;
constexpr uint32_t MAX_RATE = 2822400;
// Samples arrive as integers with full scale 2^31; the filter runs on them unscaled and the
// energies are brought to full scale 1.0 at the end of each 100 ms.
constexpr double FULL_SCALE_SQUARED = 4611686018427387904.0;  // 2^62
// A delay this small (in sample units: about 10^-24 of full scale) counts for nothing, but left
// to decay after a sound it would become a subnormal number, which many processors work on a
// hundred times slower: such delays are set to zero every FLUSH_FRAMES frames. The shelf
// decays fastest, at 8000 Hz by a factor of 0.43 a frame: from NEGLIGIBLE, FLUSH_FRAMES frames
// take it to about 10^-110, far from the subnormal range (10^-308). The points are counted from
// the start of each 100 ms, not from the calls, so pieces of any size give the same values.
constexpr double NEGLIGIBLE = 1e-15;
constexpr size_t FLUSH_FRAMES = 256;

double LoudnessToEnergy(double lufs) {
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}
double EnergyToLoudness(double energy) {
    return 10.0 * std::log10(energy) - 0.691;
}

// Blocks quieter than -70 LUFS are left out of everything.
const double ABSOLUTE_GATE = LoudnessToEnergy(-70.0);
// Then those more than 10 LU below the mean of the rest.
constexpr double RELATIVE_GATE = 0.1;

inline double Larger(double a, double b) {
    return a > b ? a : b;
}
inline Pair Larger(Pair a, Pair b) {
    return a > b ? a : b;
}
inline double Smaller(double a, double b) {
    return a < b ? a : b;
}
inline Pair Smaller(Pair a, Pair b) {
    return a < b ? a : b;
}

inline double Load(const int32_t* at, double) {
    return static_cast<double>(*at);
}
inline Pair Load(const int32_t* at, Pair) {
#ifdef __SSE2__
    // One instruction for both; the generic conversion below takes them one by one.
    return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
#else
    IntPair pair;
    std::memcpy(&pair, at, sizeof pair);
    return __builtin_convertvector(pair, Pair);
#endif
}

// Floating-point samples (full scale 1.0) are brought to the integer samples' units, exactly:
// the scale is a power of two, and what lies beyond full scale keeps its value.
constexpr double FLOAT_SCALE = 2147483648.0;  // 2^31
typedef float FloatPair __attribute__((vector_size(8)));

inline double Load(const float* at, double) {
    return static_cast<double>(*at) * FLOAT_SCALE;
}
inline Pair Load(const float* at, Pair) {
#ifdef __SSE2__
    const __m128 two = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
    return _mm_cvtps_pd(two) * FLOAT_SCALE;
#else
    FloatPair pair;
    std::memcpy(&pair, at, sizeof pair);
    return __builtin_convertvector(pair, Pair) * FLOAT_SCALE;
#endif
}

// Filters `frames` frames of V-wide samples (V = double for one channel, Pair for two) and
// adds their squares to sum; the delays, sums and extremes are carried in and out.
template <typename V, typename Sample>
void Weigh(const Sample* samples, size_t frames, const double (&c)[6], V (&delay)[4], V& sum,
           V& high, V& low) {
    constexpr size_t STEP = sizeof(V) / sizeof(double);
    const V a1 = V{} + c[0], a2 = V{} + c[1], b1 = V{} + c[2], b2 = V{} + c[3];
    const V h1 = V{} + c[4], h2 = V{} + c[5];
    V w1 = delay[0], w2 = delay[1], u1 = delay[2], u2 = delay[3];
    V s = sum, hi = high, lo = low;
    for (size_t i = 0; i < frames; ++i) {
        const V x = Load(samples + i * STEP, V{});
        hi = Larger(hi, x);
        lo = Smaller(lo, x);
        // The older delay's term first: only the newer one waits for the previous frame.
        const V w = (x - a2 * w2) - a1 * w1;
        const V y = w + b1 * w1 + b2 * w2;
        const V u = (y - h2 * u2) - h1 * u1;
        const V z = (u + u2) - (u1 + u1);
        s += z * z;
        w2 = w1;
        w1 = w;
        u2 = u1;
        u1 = u;
    }
    delay[0] = w1;
    delay[1] = w2;
    delay[2] = u1;
    delay[3] = u2;
    sum = s;
    high = hi;
    low = lo;
}

template <typename V>
V Get(const double* values) {
    V v;
    std::memcpy(&v, values, sizeof v);
    return v;
}
template <typename V>
void Put(double* values, V v) {
    std::memcpy(values, &v, sizeof v);
}

// Runs Weigh on the meter's own arrays, as one channel or as a pair.
template <typename V, typename Sample>
void WeighInto(const Sample* samples, size_t frames, const double (&c)[6], double (&delay)[4][2],
               double (&sum)[2], double (&high)[2], double (&low)[2]) {
    V d[4] = {Get<V>(delay[0]), Get<V>(delay[1]), Get<V>(delay[2]), Get<V>(delay[3])};
    V s = Get<V>(sum), hi = Get<V>(high), lo = Get<V>(low);
    Weigh(samples, frames, c, d, s, hi, lo);
    for (int k = 0; k < 4; ++k)
        Put(delay[k], d[k]);
    Put(sum, s);
    Put(high, hi);
    Put(low, lo);
}

// The integrated loudness of the blocks above the absolute gate of several meters together.
std::optional<double> GatedLoudness(const std::vector<const std::vector<double>*>& lists) {
    double total = 0;
    size_t count = 0;
    for (const auto* blocks : lists)
        for (const double energy : *blocks) {
            total += energy;
            ++count;
        }
    if (count == 0)
        return std::nullopt;
    const double threshold = total / static_cast<double>(count) * RELATIVE_GATE;
    total = 0;
    count = 0;
    for (const auto* blocks : lists)
        for (const double energy : *blocks)
            if (energy >= threshold) {
                total += energy;
                ++count;
            }
    if (count == 0)
        return std::nullopt;
    const double loudness = EnergyToLoudness(total / static_cast<double>(count));
    if (!std::isfinite(loudness))
        return std::nullopt;
    return loudness;
}

}  // namespace

CLoudnessMeter::CLoudnessMeter() = default;
CLoudnessMeter::~CLoudnessMeter() = default;

bool CLoudnessMeter::Start(uint32_t rate, uint32_t channels) {
    m_channels = 0;
    m_blocks.clear();
    std::memset(m_delay, 0, sizeof m_delay);
    std::memset(m_sum, 0, sizeof m_sum);
    std::memset(m_high, 0, sizeof m_high);
    std::memset(m_low, 0, sizeof m_low);
    std::memset(m_recent, 0, sizeof m_recent);
    m_filled = 0;
    m_subBlocks = 0;
    if (channels == 0 || channels > 2 || rate < MIN_RATE || rate > MAX_RATE)
        return false;

    // The high shelf (+4 dB above about 1.5 kHz), by the bilinear transform at this rate.
    double f0 = 1681.974450955533;
    const double G = 3.999843853973347;
    double Q = 0.7071752369554196;
    double K = std::tan(PI * f0 / rate);
    const double Vh = std::pow(10.0, G / 20.0);
    const double Vb = std::pow(Vh, 0.4996667741545416);
    double a0 = 1.0 + K / Q + K * K;
    const double b0 = (Vh + Vb * K / Q + K * K) / a0;
    m_b1 = 2.0 * (K * K - Vh) / a0 / b0;
    m_b2 = (Vh - Vb * K / Q + K * K) / a0 / b0;
    m_a1 = 2.0 * (K * K - 1.0) / a0;
    m_a2 = (1.0 - K / Q + K * K) / a0;
    // The high-pass (about 38 Hz); its numerator stays 1, -2, 1.
    f0 = 38.13547087602444;
    Q = 0.5003270373238773;
    K = std::tan(PI * f0 / rate);
    a0 = 1.0 + K / Q + K * K;
    m_h1 = 2.0 * (K * K - 1.0) / a0;
    m_h2 = (1.0 - K / Q + K * K) / a0;

    m_subFrames = (rate + 5) / 10;
    // A mono file plays from both speakers: counted as the same sound on two channels, it gets
    // the gain a stereo file of that sound gets.
    const double weight = channels == 1 ? 2.0 : 1.0;
    m_scale = weight * b0 * b0 / FULL_SCALE_SQUARED / static_cast<double>(4 * m_subFrames);
    m_channels = channels;
    return true;
}

void CLoudnessMeter::Add(const int32_t* samples, size_t frames) {
    AddSamples(samples, frames);
}

void CLoudnessMeter::Add(const float* samples, size_t frames) {
    AddSamples(samples, frames);
}

template <typename Sample>
void CLoudnessMeter::AddSamples(const Sample* samples, size_t frames) {
    if (m_channels == 0)
        return;
    const double coefficients[6] = {m_a1, m_a2, m_b1, m_b2, m_h1, m_h2};
    while (frames > 0) {
        const size_t run =
            std::min({frames, m_subFrames - m_filled, FLUSH_FRAMES - m_filled % FLUSH_FRAMES});
        if (m_channels == 2)
            WeighInto<Pair>(samples, run, coefficients, m_delay, m_sum, m_high, m_low);
        else
            WeighInto<double>(samples, run, coefficients, m_delay, m_sum, m_high, m_low);
        samples += run * m_channels;
        frames -= run;
        m_filled += run;
        if (m_filled % FLUSH_FRAMES == 0 || m_filled == m_subFrames) {
            for (auto& delay : m_delay)
                for (double& value : delay)
                    if (std::fabs(value) < NEGLIGIBLE)
                        value = 0;
        }
        if (m_filled == m_subFrames)
            CloseSubBlock();
    }
}

void CLoudnessMeter::CloseSubBlock() {
    m_recent[m_subBlocks % 4] = (m_sum[0] + m_sum[1]) * m_scale;
    m_sum[0] = m_sum[1] = 0;
    m_filled = 0;
    // A block is the last 400 ms, one every 100 ms once the first is complete.
    if (++m_subBlocks < 4)
        return;
    const double energy = m_recent[0] + m_recent[1] + m_recent[2] + m_recent[3];
    if (energy >= ABSOLUTE_GATE)
        m_blocks.push_back(energy);
}

std::optional<double> CLoudnessMeter::Loudness() const {
    if (m_channels == 0)
        return std::nullopt;
    return GatedLoudness({&m_blocks});
}

double CLoudnessMeter::Peak() const {
    // Integer samples are exact as doubles, and so is the division by a power of two.
    const double largest = std::max({m_high[0], m_high[1], -m_low[0], -m_low[1]});
    return largest / 2147483648.0;
}

void CLoudnessMeter::IncludePeak(double peak) {
    m_high[0] = std::max(m_high[0], peak * FLOAT_SCALE);
}

std::optional<double> CombinedLoudness(const std::vector<const CLoudnessMeter*>& meters) {
    std::vector<const std::vector<double>*> lists;
    for (const CLoudnessMeter* meter : meters)
        if (meter)
            lists.push_back(&meter->Blocks());
    return GatedLoudness(lists);
}
