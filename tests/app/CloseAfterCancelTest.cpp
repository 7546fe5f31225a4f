// The real program, closed right after a Cancel while its encode stage is still busy with the
// file (held by a stand-in encoder, as by a hung disk): the process ends with status 0 and
// leaves an MP3 that decodes, after the stage has finished it or cut back to whole frames.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/fixtures/GuiTestMain.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/OggFixtures.h"

namespace fs = std::filesystem;

namespace {

// Long enough that the encoder is still busy when it is held on the fly.
constexpr uint32_t RATE = 12000;  // the stand-in holds streams at this rate only
constexpr uint64_t FRAMES = RATE * 900;

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace

class CloseAfterCancelTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::string m_ogg;
    std::string m_program;

    std::string Path(const char* name) const { return m_dir.path().toStdString() + "/" + name; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_ogg = Path("slow.ogg");
        fixtures::WriteOgg(m_ogg, fixtures::Tone440(RATE, 1, FRAMES));
        // The program beside the stand-in encoder, which it loads as its own.
        fs::create_directories(Path("prog"));
        m_program = Path("prog/quillon");
        fs::copy_file(QUILLON_CANCEL_PROBE, m_program);
        fs::permissions(m_program, fs::perms::owner_all);
        fs::create_symlink(STANDIN_HOLD_MODULE, Path("prog/lame_enc.so"));
    }

    void stageStillFinishingOnCloseLeavesAWholeMp3_data() {
        QTest::addColumn<bool>("release");
        QTest::newRow("the stage finishes its file before the process ends") << true;
        QTest::newRow("a stage that stays stuck has its file cut back to whole frames") << false;
    }

    void stageStillFinishingOnCloseLeavesAWholeMp3() {
        QFETCH(bool, release);
        const QString tag = release ? QStringLiteral("finish") : QStringLiteral("cut");
        QTemporaryDir home;
        const std::string out = home.path().toStdString() + "/out";
        const std::string hold = home.path().toStdString() + "/hold";
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/config/Quillon")));
        QFile ini(home.path() + QStringLiteral("/config/Quillon/Config.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // One file at a time: the file runs on one pipeline, whose stage is what is held.
        ini.write("[OUTPUT]\nDesDir=" + QByteArray::fromStdString(out) +
                  "/\n[CONVERT]\nFilesAtOnce=1\n");
        ini.close();

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUILLON_STANDIN_HOLD"), QString::fromStdString(hold));
        const std::string cancel = home.path().toStdString() + "/cancel";
        env.insert(QStringLiteral("QUILLON_PROBE_CANCEL_WHEN"), QString::fromStdString(cancel));
        // Released, the stage is waited for well past the moment the test lets it go, however
        // slow the machine; stuck, the wait is short.
        env.insert(QStringLiteral("QUILLON_PROBE_CLOSE_WAIT_MS"),
                   release ? QStringLiteral("30000") : QStringLiteral("1500"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QString::fromStdString(m_program), {QString::fromStdString(m_ogg)});
        QVERIFY(program.waitForStarted());

        // Some frames out, then the encoder is held in the middle of the file.
        const std::string mp3 = out + "/slow.mp3";
        QVERIFY(WaitFor([&] { return fs::exists(mp3) && fs::file_size(mp3) > 20000; }, 60000));
        fixtures::WriteTextFile(hold, "hold\n");
        QVERIFY(WaitFor([&] { return fs::exists(hold + ".held"); }, 10000));
        fixtures::WriteTextFile(cancel, "now\n");

        // Cancel, the progress window's second of waiting, then the main window is closed.
        QByteArray said;
        QVERIFY(QTest::qWaitFor(
            [&] {
                said += program.readAllStandardOutput();
                return said.contains("closing");
            },
            20000));
        // The main window said which file is partial, before the close.
        const QByteArray partial =
            "box: Converting was cancelled. This MP3 file holds only part "
            "of its source:\n\n" +
            QByteArray::fromStdString(out) + "/slow.mp3: still being written, the first ";
        QVERIFY2(said.contains(partial), said.replace('\n', '|').constData());
        if (release) {
            // The process waits for the stage it would otherwise kill in the middle of its file.
            QVERIFY2(!program.waitForFinished(1000),
                     qPrintable(QStringLiteral("ended with %1: ").arg(program.exitCode()) +
                                QString::fromLocal8Bit(said)));
            QCOMPARE(program.state(), QProcess::Running);
            fs::remove(hold);
            QVERIFY(program.waitForFinished(10000));
        } else {
            // Within the bound of the wait, the stage still held.
            QVERIFY(program.waitForFinished(10000));
            fs::remove(hold);
        }
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        // libmpg123 decodes every byte of it, and the file is part of the source.
        fixtures::Mp3Info info;
        try {
            info = fixtures::DecodeMp3(mp3);
        } catch (const std::exception& error) {
            QFAIL(qPrintable(tag + QStringLiteral(": ") + QString::fromUtf8(error.what())));
        }
        QCOMPARE(info.rate, static_cast<long>(RATE));
        QVERIFY(info.frames > 0);
        QVERIFY(info.frames < FRAMES);
        // A stage that finished has closed and tagged its file.
        if (release)
            QCOMPARE(info.infoTag, std::string("Info"));
    }
};

QUILLON_GUI_TEST(CloseAfterCancelTest);

#include "CloseAfterCancelTest.moc"
