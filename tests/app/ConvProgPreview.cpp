// Opens the progress window on a batch of generated files, to look at it by hand:
//   convprog_preview [SECONDS_PER_FILE [FILES]]
#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>

#include "app/ConvProg.h"
#include "app/core/AudioScan.h"
#include "app/core/TaskBuilder.h"
#include "tests/fixtures/OggFixtures.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quillon"));
    // The first argument sets each file's length in seconds; `atoi` gives 0 for text that is not a
    // number, and `max` then raises it to 1. With no argument it is 60.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    // The second argument sets the file count the same way, with 4 as the default.
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;

    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::filesystem::create_directories(root + "/Music/Sessions");
    CTaskSettings settings;
    settings.m_outputFolder = root + "/Music/Converted/";
    // The window exists before any task, since each file's task is appended to its state below.
    CConvProg dlg(QString::fromStdString(settings.m_outputFolder));
    for (int i = 0; i < files; ++i) {
        const std::string name =
            "Session " + std::to_string(i + 1) + " - Take " + std::to_string(3 + i) + ".ogg";
        const std::string path = root + "/Music/Sessions/" + name;
        fixtures::OggStream spec;
        // The rates alternate: file 1 is at 44100, file 2 at 48000, file 3 at 44100.
        spec.rate = i % 2 ? 48000 : 44100;
        // At 44100 with 60 seconds, this is 2,646,000 frames.
        spec.frames = static_cast<uint64_t>(spec.rate) * seconds;
        // Each file has its own pitch: 220, 440, 660 Hz and so on.
        spec.tones = {fixtures::Tone{220.0 * (i + 1), -12}};
        fixtures::WriteOgg(path, spec);
        CAudioFileItem item;
        CFileFacts facts;
        ReadFileFacts(path, item, facts);
        ScanFile(path, item);
        AppendConversionTask(*dlg.m_state, facts.m_folder, facts.m_name, item, settings);
    }
    // The dialog's result becomes the exit code.
    return dlg.exec();
}
