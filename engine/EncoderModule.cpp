/*
 * Finds, loads and binds the shared encoder module, and fills in its stream configuration.
 * EncoderModulePath uses a path set through SetEncoderModulePath first. Otherwise it uses the
 * module beside the running executable, or, when built with an install folder and that file is
 * absent, the one in that folder relative to the executable. LoadEncoderModule opens that path and
 * resolves the entry points; the caller's module is filled only when every required one is found.
 * FillEncoderConfig turns a rate, channel count and choice into the LAME config: a constant rate
 * with no reservoir unless the variable or average mode is chosen.
 */
#include "engine/EncoderModule.h"

#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "lame_enc/Bitrates.h"

namespace {

// Guards the override, which may be set while another thread looks the path up.
std::mutex g_pathMutex;
std::string g_pathOverride;

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    // readlink adds no terminating zero, so the string is built from the returned length; one byte
    // of the buffer is kept spare. With no link, or no slash in it, the current folder stands in.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return ".";
    std::string path(buffer.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

template <typename T>
bool Resolve(void* library, const char* name, T& slot) {
    slot = reinterpret_cast<T>(::dlsym(library, name));
    return slot != nullptr;
}

}  // namespace

std::string EncoderModulePath() {
    {
        std::lock_guard lock(g_pathMutex);
        if (!g_pathOverride.empty())
            return g_pathOverride;
    }
    // A built executable has the module beside it; an installed one in the private library
    // folder, found relative to itself so that any install prefix works.
    const std::string folder = ExecutableFolder();
    const std::string beside = folder + "/lame_enc.so";
#ifdef QUILLON_INSTALLED_MODULE_DIR
    if (::access(beside.c_str(), F_OK) != 0) {
        const std::string installed = folder + "/" QUILLON_INSTALLED_MODULE_DIR "/lame_enc.so";
        if (::access(installed.c_str(), F_OK) == 0)
            return installed;
    }
#endif
    return beside;
}

void SetEncoderModulePath(std::string path) {
    std::lock_guard lock(g_pathMutex);
    g_pathOverride = std::move(path);
}

EncoderLoadResult LoadEncoderModule(CEncoderModule& module) {
    // Cleared first, so any failed load leaves every slot null.
    module = {};
    // Loaded on every use and never closed: the reference count only grows, the code stays.
    void* library = ::dlopen(EncoderModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return EncoderLoadResult::NotFound;
    CEncoderModule found;
    // Each lookup runs even after one fails, since &= does not short-circuit.
    bool complete = Resolve(library, "beInitStream", found.beInitStream);
    complete &= Resolve(library, "beEncodeChunkFloatS16NI", found.beEncodeChunkFloatS16NI);
    complete &= Resolve(library, "beDeinitStream", found.beDeinitStream);
    complete &= Resolve(library, "beCloseStream", found.beCloseStream);
    complete &= Resolve(library, "beWriteVBRHeader", found.beWriteVBRHeader);
    // Optional entry points that may stay null; callers test them before calling.
    Resolve(library, "beWriteInfoTag", found.beWriteInfoTag);
    Resolve(library, "beWriteJoinedInfoTag", found.beWriteJoinedInfoTag);
    if (!complete)
        return EncoderLoadResult::MissingEntryPoint;
    module = found;
    return EncoderLoadResult::Loaded;
}

// A plain constant rate, with the default quality and variable rate settings.
void FillEncoderConfig(BE_CONFIG& config, uint32_t rate, uint32_t channels, int kbps) {
    CEncoderChoice choice;
    choice.kbps = kbps;
    FillEncoderConfig(config, rate, channels, choice);
}

void FillEncoderConfig(BE_CONFIG& config, uint32_t rate, uint32_t channels,
                       const CEncoderChoice& choice) {
    const int kbps = choice.kbps;
    std::memset(&config, 0, sizeof config);
    config.dwConfig = BE_CONFIG_LAME;
    auto& lhv1 = config.format.LHV1;
    lhv1.dwStructVersion = CURRENT_STRUCT_VERSION;
    lhv1.dwStructSize = CURRENT_STRUCT_SIZE;
    lhv1.dwSampleRate = rate;
    lhv1.dwReSampleRate = 0;
    lhv1.nMode = channels == 1 ? BE_MP3_MODE_MONO : BE_MP3_MODE_STEREO;
    lhv1.dwBitrate = static_cast<BE_DWORD>(kbps);
    lhv1.dwMaxBitrate = 0;
    lhv1.nPreset = LQP_NOPRESET;
    lhv1.dwMpegVersion = MPEG1;
    lhv1.bWriteVBRHeader = 1;
    lhv1.bEnableVBR = 0;
    lhv1.bNoRes = 1;
    // A quality outside 0 to 9 falls back to LAME_QUALITY.
    const int q = choice.quality >= 0 && choice.quality <= 9 ? choice.quality : LAME_QUALITY;
    // The high byte is the complement of the low one: q = 5 gives (250 << 8) | 5 = 64005.
    lhv1.nQuality = static_cast<uint16_t>(((255 - q) << 8) | q);
    if (choice.mode == BITRATE_VARIABLE) {
        lhv1.bEnableVBR = 1;
        lhv1.nVbrMethod = VBR_METHOD_NEW;
        lhv1.nVBRQuality = choice.vbrQuality >= 0 && choice.vbrQuality < VBR_QUALITY_COUNT
                               ? choice.vbrQuality
                               : DEFAULT_VBR_QUALITY;
        lhv1.dwBitrate = 0;  // no floor: silence may take the smallest frames
        // The reservoir lets a hard passage borrow what an easy one left; a constant stream
        // keeps it off as it always had.
        lhv1.bNoRes = 0;
    } else if (choice.mode == BITRATE_AVERAGE) {
        lhv1.bEnableVBR = 1;
        lhv1.nVbrMethod = VBR_METHOD_ABR;
        // The average rate is taken as LegalBitrate gives it for this sample rate, and converted
        // from kbit/s to bit/s: 128 becomes 128000.
        lhv1.dwVbrAbr_bps =
            static_cast<BE_DWORD>(LegalBitrate(kbps, static_cast<int>(rate))) * 1000u;
        lhv1.dwBitrate = 0;
        lhv1.bNoRes = 0;
    }
}
