// The single-instance socket: where it lives, who may talk to it, what it reads, and a busy
// first instance that keeps it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "MainWindowFixture.h"
#include "app/SingleInstance.h"
#include "tests/fixtures/GuiTestMain.h"
#include "tests/fixtures/OggFixtures.h"

namespace {

// The lines Quillon writes to standard error (as warnings), kept for a check.
class WarningLog {
public:
    WarningLog() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningLog::Handle);
    }
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    static QStringList Lines() { return s_lines; }

private:
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg && text.startsWith(QStringLiteral("Quillon: ")))
            s_lines << text;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

QByteArray U32(quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray Utf16(const QString& text) {
    QByteArray out;
    for (const QChar c : text) {
        char unit[2];
        qToBigEndian(c.unicode(), unit);
        out.append(unit, 2);
    }
    return out;
}

// A whole message: its length, then the body.
QByteArray Frame(const QByteArray& body) {
    return U32(static_cast<quint32>(body.size())) + body;
}

QByteArray ListBody(const QStringList& files) {
    QByteArray body = U32(static_cast<quint32>(files.size()));
    for (const QString& file : files)
        body += U32(static_cast<quint32>(2 * file.size())) + Utf16(file);
    return body;
}

enum class Reply { Confirmed, Closed, Nothing };

// A client that writes raw bytes (in pieces of the given size, 0: at once), then waits up to
// waitMs for the confirmation or the end of the connection. Runs off the UI thread, which
// serves the socket.
Reply SendRaw(const QString& server, const QByteArray& bytes, int piece = 0, int waitMs = 5000) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(server);
    std::memcpy(address.sun_path, path.constData(),
                std::min(sizeof address.sun_path - 1, static_cast<size_t>(path.size())));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return Reply::Closed;
    }
    const qsizetype step = piece > 0 ? piece : bytes.size();
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        const size_t size = static_cast<size_t>(std::min(step, bytes.size() - at));
        if (::send(fd, bytes.constData() + at, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
            break;  // the instance dropped the connection already
        if (piece > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pollfd p{fd, POLLIN, 0};
    Reply reply = Reply::Nothing;
    if (waitMs > 0 && ::poll(&p, 1, waitMs) > 0) {
        char ack = 0;
        reply = ::recv(fd, &ack, 1, 0) == 1 && ack == 'K' ? Reply::Confirmed : Reply::Closed;
    }
    ::close(fd);
    return reply;
}

// Runs a client body on a thread while this thread keeps the event loop going.
template <class Body>
auto OffThread(Body body) {
    using Result = decltype(body());
    std::atomic<bool> done{false};
    Result result{};
    std::thread client([&] {
        result = body();
        done = true;
    });
    // Every client here ends on its own timeouts.
    while (!done.load())
        QTest::qWait(2);
    client.join();
    return result;
}

// A runtime folder of the user's own for one test.
class RuntimeFolder {
public:
    RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit()); }
    QString Path() const { return m_dir.path(); }

private:
    SavedEnvironment m_saved{"XDG_RUNTIME_DIR"};
    QTemporaryDir m_dir;
};

mode_t ModeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777
                                                                    : mode_t(-1);
}

}  // namespace

Q_DECLARE_METATYPE(Reply)

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_files;
    std::unique_ptr<IsolatedHome> m_home;

private Q_SLOTS:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }

    void privateFolder_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing: made") << QStringLiteral("none") << false << QStringLiteral("");
        QTest::newRow("ours, closed") << QStringLiteral("0700") << false << QStringLiteral("");
        QTest::newRow("ours, readable by all")
            << QStringLiteral("0755") << false << QStringLiteral("is open to other users");
        QTest::newRow("ours, enterable by others")
            << QStringLiteral("0701") << false << QStringLiteral("is open to other users");
        QTest::newRow("open to all, sticky")
            << QStringLiteral("1777") << false << QStringLiteral("is open to other users");
        QTest::newRow("another user's")
            << QStringLiteral("0700") << true << QStringLiteral("belongs to another user");
        QTest::newRow("a link to a closed folder")
            << QStringLiteral("link") << false << QStringLiteral("is a symbolic link");
        QTest::newRow("a file") << QStringLiteral("file") << false
                                << QStringLiteral("is not a folder");
    }
    void privateFolder() {
        QFETCH(QString, setup);
        QFETCH(bool, otherUser);
        QFETCH(QString, problem);
        QTemporaryDir base;
        const QString folder = base.filePath(QStringLiteral("quillon-test"));
        const QByteArray path = QFile::encodeName(folder);
        if (setup == QStringLiteral("link")) {
            const QString target = base.filePath(QStringLiteral("elsewhere"));
            QVERIFY(::mkdir(QFile::encodeName(target).constData(), 0700) == 0);
            QVERIFY(QFile::link(target, folder));
        } else if (setup == QStringLiteral("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup != QStringLiteral("none")) {
            QVERIFY(::mkdir(path.constData(), 0700) == 0);
            QVERIFY(::chmod(path.constData(), static_cast<mode_t>(setup.toInt(nullptr, 8))) == 0);
        }
        // Made under the most open mask: the folder's mode must not depend on it.
        const mode_t mask = ::umask(0);
        const QString found = otherUser ? CSingleInstance::MakePrivateFolder(folder, ::getuid() + 1)
                                        : CSingleInstance::MakePrivateFolder(folder);
        ::umask(mask);
        QCOMPARE(found, problem);
        if (problem.isEmpty())
            QCOMPARE(ModeOf(folder), mode_t(0700));
    }

    // Without a runtime folder (sudo, su, ssh, cron) the socket goes in a folder of the user's
    // own in the temporary folder, never straight into the shared temporary folder.
    void withoutARuntimeFolderTheSocketIsPrivate_data() {
        QTest::addColumn<QString>("runtime");
        QTest::newRow("no runtime folder") << QStringLiteral("");
        QTest::newRow("runtime folder open to others") << QStringLiteral("0755");
        QTest::newRow("runtime folder is missing") << QStringLiteral("missing");
    }
    void withoutARuntimeFolderTheSocketIsPrivate() {
        QFETCH(QString, runtime);
        const SavedEnvironment saved{"TMPDIR", "XDG_RUNTIME_DIR"};
        QTemporaryDir temp;
        QTemporaryDir open;
        qputenv("TMPDIR", temp.path().toLocal8Bit());
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else if (runtime == QStringLiteral("missing"))
            qputenv("XDG_RUNTIME_DIR", open.filePath(QStringLiteral("gone")).toLocal8Bit());
        else {
            QVERIFY(::chmod(QFile::encodeName(open.path()).constData(), 0755) == 0);
            qputenv("XDG_RUNTIME_DIR", open.path().toLocal8Bit());
        }
        {
            CSingleInstance instance(QStringLiteral("quillon-test"));
            const QString folder = temp.filePath(QStringLiteral("quillon-test"));
            QCOMPARE(QFileInfo(instance.ServerName()).absolutePath(), folder);
            QCOMPARE(ModeOf(folder), mode_t(0700));
            QCOMPARE(instance.HandOverOrListen({}), CSingleInstance::Start::Listening);
            QVERIFY(QFileInfo(instance.ServerName()).exists());
            // Nothing of it lies in the shared folders.
            QCOMPARE(QDir(temp.path())
                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                    QDir::Hidden),
                     QStringList{QStringLiteral("quillon-test")});
            QVERIFY(QDir(open.path())
                        .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                 QDir::Hidden));
        }
    }

    // Another user who made the folder's name first gets nothing: no socket, no files; this
    // start runs alone and says why.
    void aTakenFolderNameIsNotUsed_data() {
        QTest::addColumn<QString>("taken");
        QTest::newRow("folder open to all") << QStringLiteral("open");
        QTest::newRow("link to a folder") << QStringLiteral("link");
        QTest::newRow("file") << QStringLiteral("file");
    }
    void aTakenFolderNameIsNotUsed() {
        QFETCH(QString, taken);
        const SavedEnvironment saved{"TMPDIR", "XDG_RUNTIME_DIR"};
        QTemporaryDir temp;
        const QString folder = temp.filePath(QStringLiteral("quillon-test"));
        const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        if (taken == QStringLiteral("open")) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        } else if (taken == QStringLiteral("link")) {
            QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
            QVERIFY(QFile::link(elsewhere, folder));
        } else {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        qputenv("TMPDIR", temp.path().toLocal8Bit());
        qunsetenv("XDG_RUNTIME_DIR");
        WarningLog log;
        {
            CSingleInstance instance(QStringLiteral("quillon-test"));
            QCOMPARE(instance.HandOverOrListen({QStringLiteral("/x.ogg")}),
                     CSingleInstance::Start::Alone);
            QVERIFY(!instance.IsListening());
        }
        QCOMPARE(log.Lines().size(), 1);
        QVERIFY2(log.Lines()[0].contains(folder), qPrintable(log.Lines()[0]));
        QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                        QDir::Hidden));
        if (taken == QStringLiteral("open"))
            QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                         QDir::Hidden));
    }

    // Only a peer of the same user is listened to or handed anything. The test cannot be
    // another user, so each side is told to trust a user id that is not the test's.
    void aPeerOfAnotherUserIsRefused() {
        RuntimeFolder runtime;
        CSingleInstance instance(QStringLiteral("quillon-test"));
        QCOMPARE(instance.HandOverOrListen({}), CSingleInstance::Start::Listening);
        QStringList received;
        int activations = 0;
        QObject::connect(&instance, &CSingleInstance::Activated, [&](const QStringList& files) {
            received = files;
            ++activations;
        });
        const QString server = instance.ServerName();
        const QStringList files{QStringLiteral("/music/a.ogg")};
        {
            // The instance refuses a start of another user.
            WarningLog log;
            instance.SetTrustedUid(::getuid() + 1);
            const auto result =
                OffThread([&] { return CSingleInstance::HandOver(server, files, 5000, 5000); });
            QCOMPARE(result, CSingleInstance::HandOverResult::Refused);
            QTest::qWait(50);
            QCOMPARE(activations, 0);
            QCOMPARE(
                log.Lines(),
                QStringList{
                    QStringLiteral("Quillon: refused a handover from user %1.").arg(::getuid())});
        }
        {
            // A start gives nothing to an instance of another user.
            WarningLog log;
            instance.SetTrustedUid(::getuid());
            const auto result = OffThread([&] {
                return CSingleInstance::HandOver(server, files, 5000, 5000, ::getuid() + 1);
            });
            QCOMPARE(result, CSingleInstance::HandOverResult::Refused);
            QTest::qWait(50);
            QCOMPARE(activations, 0);
            QCOMPARE(log.Lines().size(), 1);
            QVERIFY2(log.Lines()[0].contains(QStringLiteral("belongs to another user")),
                     qPrintable(log.Lines()[0]));
        }
        // The instance still serves its own user.
        const auto result =
            OffThread([&] { return CSingleInstance::HandOver(server, files, 5000, 5000); });
        QCOMPARE(result, CSingleInstance::HandOverResult::Taken);
        QTRY_COMPARE(activations, 1);
        QCOMPARE(received, files);
    }

    void aMalformedMessageIsDropped_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Reply>("reply");
        const QByteArray one = ListBody({QStringLiteral("/a.ogg")});
        QTest::newRow("length over the cap")
            << (U32(CHandoverReader::MAX_BYTES + 1) + QByteArray(64, 'x')) << Reply::Closed;
        QTest::newRow("largest length")
            << (U32(0xFFFFFFFFu) + QByteArray(64, 'x')) << Reply::Closed;
        QTest::newRow("count beyond the bytes")
            << Frame(U32(0x7FFFFFFFu) + U32(0)) << Reply::Closed;
        QTest::newRow("count over the cap")
            << Frame(U32(CHandoverReader::MAX_FILES + 1) +
                     QByteArray(4 * (CHandoverReader::MAX_FILES + 1), '\0'))
            << Reply::Closed;
        QTest::newRow("no count") << Frame(QByteArray(2, '\0')) << Reply::Closed;
        QTest::newRow("odd path length")
            << Frame(U32(1) + U32(3) + QByteArray(3, 'a')) << Reply::Closed;
        QTest::newRow("path past the end")
            << Frame(U32(1) + U32(100) + QByteArray(8, 'a')) << Reply::Closed;
        QTest::newRow("null path") << Frame(U32(1) + U32(0xFFFFFFFFu)) << Reply::Closed;
        QTest::newRow("bytes after the list") << Frame(one + QByteArray(2, '\0')) << Reply::Closed;
        // The sender goes without waiting for an answer.
        QTest::newRow("cut short") << Frame(one).left(10) << Reply::Nothing;
    }
    void aMalformedMessageIsDropped() {
        QFETCH(QByteArray, bytes);
        QFETCH(Reply, reply);
        RuntimeFolder runtime;
        fixtures::OggStream stream;
        stream.rate = 8000;
        stream.channels = 1;
        stream.frames = 800;
        const QString ogg = m_files.filePath(QStringLiteral("tone.ogg"));
        fixtures::WriteOgg(ogg.toStdString(), stream);

        CSingleInstance instance(QStringLiteral("quillon-test"));
        QCOMPARE(instance.HandOverOrListen({}), CSingleInstance::Start::Listening);
        OpenWindow w;
        QObject::connect(&instance, &CSingleInstance::Activated, w.window.get(),
                         [&w](const QStringList& files) { w->LoadFiles(files, true); });
        {
            WarningLog log;
            const int waitMs = reply == Reply::Nothing ? 0 : 5000;
            QCOMPARE(OffThread([&] { return SendRaw(instance.ServerName(), bytes, 0, waitMs); }),
                     reply);
            QTRY_COMPARE(log.Lines().size(), 1);
            QVERIFY2(
                log.Lines()[0].startsWith(QStringLiteral("Quillon: dropped a handover message: ")),
                qPrintable(log.Lines()[0]));
            QTest::qWait(50);
            QCOMPARE(log.Lines().size(), 1);
        }
        QVERIFY(!w->IsLoading());
        QCOMPARE(w->List()->GetItemCount(), 0);
        QVERIFY(instance.IsListening());
        // A good message after it still works.
        QCOMPARE(OffThread([&] { return SendRaw(instance.ServerName(), Frame(ListBody({ogg}))); }),
                 Reply::Confirmed);
        QTRY_COMPARE(w->List()->GetItemCount(), 1);
        QVERIFY(w.WaitIdle());
    }

    // A message read as it trickles in, at the caps, and a start with more files than one
    // message holds.
    void messagesInPiecesAndAtTheCaps() {
        RuntimeFolder runtime;
        CSingleInstance instance(QStringLiteral("quillon-test"));
        QCOMPARE(instance.HandOverOrListen({}), CSingleInstance::Start::Listening);
        QList<QStringList> received;
        QObject::connect(&instance, &CSingleInstance::Activated,
                         [&received](const QStringList& files) { received << files; });
        WarningLog log;

        const QStringList few{QStringLiteral("/music/ä b.ogg"), QString(),
                              QStringLiteral("/music/\U0001F3B5.ogg")};
        QCOMPARE(OffThread([&] { return SendRaw(instance.ServerName(), Frame(ListBody(few)), 3); }),
                 Reply::Confirmed);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0], few);

        QStringList many;
        for (quint32 i = 0; i < CHandoverReader::MAX_FILES; ++i)
            many << QStringLiteral("/m/%1.ogg").arg(i);
        received.clear();
        QCOMPARE(OffThread([&] { return SendRaw(instance.ServerName(), Frame(ListBody(many))); }),
                 Reply::Confirmed);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0], many);

        // One more than a message holds: two messages, in order.
        many << QStringLiteral("/m/last.ogg");
        received.clear();
        QCOMPARE(OffThread([&] {
                     return CSingleInstance::HandOver(instance.ServerName(), many, 5000, 5000);
                 }),
                 CSingleInstance::HandOverResult::Taken);
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received[0].size(), qsizetype(CHandoverReader::MAX_FILES));
        QCOMPARE(received[0] + received[1], many);

        // Paths long enough that the byte cap, not the count, splits them.
        QStringList long_;
        const QString name(4000, QLatin1Char('n'));
        for (int i = 0; i < 1100; ++i)
            long_ << QStringLiteral("/%1/").arg(i) + name;
        received.clear();
        QCOMPARE(OffThread([&] {
                     return CSingleInstance::HandOver(instance.ServerName(), long_, 5000, 5000);
                 }),
                 CSingleInstance::HandOverResult::Taken);
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received[0] + received[1], long_);
        QVERIFY(log.Lines().isEmpty());
    }

    // While the first instance's window is busy longer than a start waits to connect, the
    // start neither takes its socket nor opens a second window: it waits for the confirmation.
    void aBusyFirstInstanceKeepsItsSocket() {
        RuntimeFolder runtime;
        CSingleInstance first(QStringLiteral("quillon-") + QString::number(::getuid()));
        QCOMPARE(first.HandOverOrListen({}), CSingleInstance::Start::Listening);
        QStringList received;
        QObject::connect(&first, &CSingleInstance::Activated,
                         [&received](const QStringList& files) { received = files; });
        const QLocalServer* server = first.findChild<QLocalServer*>();
        QVERIFY(server);
        const QString ogg = m_files.filePath(QStringLiteral("busy.ogg"));

        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.Path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->Path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(QUILLON_EXE), {ogg});
        QVERIFY(second.waitForStarted());
        // This thread is the first instance's UI thread: it stays busy from the moment the
        // second start has connected until well past the three seconds that start waited for
        // in the past.
        pollfd p{static_cast<int>(server->socketDescriptor()), POLLIN, 0};
        QVERIFY(::poll(&p, 1, 30000) == 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));

        // The events are served again: the second start gets its confirmation and ends.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
        QCOMPARE(received, QStringList{ogg});
        // The socket is still the first instance's.
        QVERIFY(first.IsListening());
        received.clear();
        QCOMPARE(OffThread([&] {
                     return CSingleInstance::HandOver(first.ServerName(), {ogg}, 5000, 5000);
                 }),
                 CSingleInstance::HandOverResult::Taken);
        QTRY_COMPARE(received, QStringList{ogg});
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished();
        }
    }
};

int main(int argc, char** argv) {
    QTemporaryDir home;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A runtime folder of the program's own, which goes with its home.
    const QString runtime = home.path() + QStringLiteral("/runtime");
    if (!QDir().mkpath(runtime) ||
        !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return 2;
    setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstanceTest.moc"
