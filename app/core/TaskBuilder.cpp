/*
 * Turns a scanned audio file and a snapshot of the settings into a conversion task, and turns the
 * settings variables into batch options. CurrentTaskSettings copies the globals into a
 * CTaskSettings. BuildConversionTask derives the destination path, rate, channels and sample count
 * from it, then hands the encoder choices to ApplyEncoderSettings. That call must come after the
 * formats are set, because it compares them. Each out-of-range setting falls back to a fixed value
 * instead of being refused, and AppendConversionTask adds the built tasks to a batch while keeping
 * its sample total.
 */
#include "app/core/TaskBuilder.h"

#include <cmath>

#include "app/core/AudioScan.h"
#include "app/core/Settings.h"
#include "batch/OutputName.h"
#include "engine/EncoderChoice.h"
#include "platform/FileSystem.h"

CTaskSettings CurrentTaskSettings() {
    CTaskSettings settings;
    settings.m_outputFolder = g_outputFolder;
    settings.m_lameChannel = g_lameChannel;
    settings.m_freq = g_freq;
    settings.m_outputType = g_outputType;
    settings.m_lameBits = g_lameBits;
    // Version 0 tells the task to write no tag, whatever g_id3Version holds.
    settings.m_id3Version = g_writeTags ? g_id3Version : 0;
    settings.m_bitrateMode = g_bitrateMode;
    settings.m_vbrQuality = g_vbrQuality;
    settings.m_lameQuality = g_lameQuality;
    settings.m_filters = g_filters;
    settings.m_replayGain = g_replayGain;
    settings.m_keepFolders = g_keepFolders != 0;
    return settings;
}

const char* TypeExtension(int type) {
    switch (type) {
        case AUDIO_TYPE_OGG:
            return "ogg";
        case AUDIO_TYPE_MP3:
            return "mp3";
        default:
            return "";
    }
}

uint32_t PickOutputRate(uint32_t sourceRate) {
    // Starts at 1 because slot 0 holds no rate. A 22000 Hz source gives 22050; no entry reaches a
    // 48000 Hz source, so it gets 44100.
    for (int i = 1; i < FREQ_COUNT; ++i)
        if (g_freqTable[i] >= sourceRate)
            return g_freqTable[i];
    return g_freqTable[FREQ_COUNT - 1];
}

uint32_t DestinationRate(uint32_t sourceRate, int freq) {
    if (freq >= 1 && freq < FREQ_COUNT)
        return g_freqTable[freq];
    return PickOutputRate(sourceRate);  // automatic, and any value outside the table
}

uint32_t DestinationChannels(uint32_t sourceChannels, int lameChannel) {
    // Automatic mode keeps mono as mono and folds any count above two into stereo, so 6 channels
    // give 2.
    if (lameChannel == 0)
        return sourceChannels < 2 ? sourceChannels : 2;
    return lameChannel == 1 ? 1 : 2;
}

std::string DestinationPath(const std::string& outputFolder, const std::string& name,
                            int outputType) {
    std::string path = outputFolder;
    // A folder without its final separator would otherwise glue the folder's last name to
    // the file name, one level up.
    if (!path.empty() && path.back() != PATH_SEPARATOR)
        path += PATH_SEPARATOR;
    // The extension is replaced; a name without one (a leading dot marks a hidden name, not an
    // extension) keeps all of itself, or "ogg" would become "mp3" and ".ogg" a hidden ".mp3".
    const size_t dot = name.rfind('.');
    // "a.ogg" in "/out" gives "/out/a.mp3"; ".ogg" (dot at 0) gives "/out/.ogg.mp3"; "ogg" gives
    // "/out/ogg.mp3".
    if (dot != std::string::npos && dot > 0)
        path.append(name, 0, dot + 1);
    else
        path += name + '.';
    return path + TypeExtension(outputType);
}

// A zero channel count or rate would divide by zero in BuildConversionTask's ratio, and a zero
// length leaves nothing to encode.
bool CanConvert(const CAudioFileItem& item) {
    return item.m_error == 0 && item.m_channels != 0 && item.m_sampleRate != 0 &&
           item.m_totalSamples != 0;
}

bool BuildConversionTask(const std::string& folder, const std::string& name,
                         const CAudioFileItem& item, const CTaskSettings& settings,
                         CConversionTask& task, const std::string& root) {
    if (!CanConvert(item))
        return false;
    // MP3 is the only output type, whatever the setting holds.
    const int outputType = AUDIO_TYPE_MP3;

    CConversionTask built;
    built.m_sourcePath = folder + name;
    std::string outputFolder = settings.m_outputFolder;
    if (settings.m_keepFolders) {
        // The part of folder that TreeFolder finds below root is added under the output folder;
        // when it gives nothing, the output folder is used as it is.
        const std::string tree = TreeFolder(root, folder);
        if (!tree.empty()) {
            if (!outputFolder.empty() && outputFolder.back() != PATH_SEPARATOR)
                outputFolder += PATH_SEPARATOR;
            outputFolder += tree;
        }
    }
    built.m_destPath = DestinationPath(outputFolder, name, outputType);
    built.m_sourceType = item.m_type;
    built.m_sourceRate = item.m_sampleRate;
    built.m_sourceChannels = item.m_channels;
    built.m_destType = outputType;
    built.m_destChannels = DestinationChannels(item.m_channels, settings.m_lameChannel);
    built.m_destRate = DestinationRate(item.m_sampleRate, settings.m_freq);
    // Formed in double: a 32-bit product of a large rate and channel count could wrap.
    built.m_ratio = (static_cast<double>(built.m_destRate) * built.m_destChannels) /
                    (static_cast<double>(built.m_sourceRate) * built.m_sourceChannels);
    // Scales the source's sample count to the destination. 1,000,001 samples of 48000 Hz mono
    // going to 44100 Hz stereo is 1,000,001 × 1.8375, floored to 1,837,501.
    const double expected = std::floor(static_cast<double>(item.m_totalSamples) * built.m_ratio);
    // 2^64 itself does not fit; a double at or above it must not be converted as is.
    const uint64_t total =
        expected >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(expected);
    // Cut back to whole frames: 1,837,501 less 1,837,501 % 2 gives 1,837,500.
    built.m_totalSamples = total - total % built.m_destChannels;
    // Set here, then replaced by ApplyEncoderSettings.
    built.m_needsProcessing = 1;
    built.m_bitrate = settings.m_lameBits >= 0 && settings.m_lameBits < BITRATE_COUNT
                          ? g_bitrateTable[settings.m_lameBits]
                          : 128;
    built.m_id3Version =
        settings.m_id3Version == 0 || settings.m_id3Version == 4 ? settings.m_id3Version : 3;
    // Called after the rates and channels are filled in, since it compares them to decide
    // m_needsProcessing.
    ApplyEncoderSettings(settings, built);
    built.m_replayGain =
        settings.m_replayGain >= 1 && settings.m_replayGain <= 2 ? settings.m_replayGain : 0;
    task = built;
    return true;
}

void ApplyEncoderSettings(const CTaskSettings& settings, CConversionTask& task) {
    const int mode = settings.m_bitrateMode;
    task.m_bitrateMode =
        mode == BITRATE_VARIABLE || mode == BITRATE_AVERAGE ? mode : BITRATE_CONSTANT;
    task.m_vbrQuality = settings.m_vbrQuality >= 0 && settings.m_vbrQuality < VBR_QUALITY_COUNT
                            ? settings.m_vbrQuality
                            : DEFAULT_VBR_QUALITY;
    task.m_lameQuality = settings.m_lameQuality >= 0 && settings.m_lameQuality <= 9
                             ? settings.m_lameQuality
                             : LAME_QUALITY_FAST;
    task.m_fullBand = settings.m_filters == FILTERS_FULL_BAND ? 1 : 0;
    // Nothing to change and nothing to filter: the decoder feeds the encoder itself.
    task.m_needsProcessing = task.m_fullBand && task.m_destRate == task.m_sourceRate &&
                                     task.m_destChannels == task.m_sourceChannels
                                 ? 0
                                 : 1;
}

bool AppendConversionTask(CConversionState& batch, const std::string& folder,
                          const std::string& name, const CAudioFileItem& item,
                          const CTaskSettings& settings, const std::string& root) {
    CConversionTask task;
    if (!BuildConversionTask(folder, name, item, settings, task, root))
        return false;
    // The total grows only for tasks actually appended, so a refused file adds nothing.
    batch.m_batchSamplesTotal += task.m_totalSamples;
    batch.m_tasks.push_back(task);
    return true;
}

void ApplyBatchSettings(CConversionState& batch) {
    // FilesAtOnce turns 0 into the core count here, so the batch always gets a number from 1 to
    // 16.
    batch.m_filesAtOnce = FilesAtOnce(g_filesAtOnce);
    batch.m_stopOnError = g_stopOnError != 0;
    batch.m_namePattern = g_namePattern;
    batch.m_skipExisting = g_ifExists == IF_EXISTS_SKIP;
}

// Any non-empty pattern counts as names from tags, and any ifExists other than IF_EXISTS_SKIP adds
// nothing.
std::string OutputRulesText(bool keepFolders, const std::string& namePattern, int ifExists) {
    std::string text;
    if (keepFolders)
        text += " Folders kept;";
    if (!namePattern.empty())
        text += " Names from tags;";
    if (ifExists == IF_EXISTS_SKIP)
        text += " Existing skipped;";
    return text;
}
