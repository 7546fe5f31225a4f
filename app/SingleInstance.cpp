/*
 * Lets one running instance own a local socket and receive file lists from later starts.
 * HandOverOrListen either sends the files to the listener in messages built by
 * CHandoverReader::Encode, or becomes the listener itself, and a lock file keeps two starts from
 * making that choice at once. A message is a 4-byte body length and a 4-byte path count, then for
 * each path a 4-byte byte length and its UTF-16 code units, all big-endian. Both sides check the
 * peer's user id. The listener feeds each connection to its own CHandoverReader, answers a
 * complete message with one ACK byte and emits Activated with the paths.
 */
#include "app/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace {

// How long a start waits to reach a running instance. A connection is accepted by the system
// even while the instance's window is busy, so this only runs out on a system in trouble.
constexpr int CONNECT_TIMEOUT_MS = 3000;
// How long a start waits for the running instance to confirm. Its window may be busy for a
// while (a properties call, a long sort); the files wait in the socket meanwhile.
constexpr int ANSWER_TIMEOUT_MS = 30000;
// The single byte a listener sends back once a message is complete; the sender treats any other
// answer as a refusal.
constexpr char ACK = 'K';

void Warn(const QString& text) {
    qWarning().noquote() << QStringLiteral("Quillon: ") + text;
}

quint32 ReadU32(const char* at) {
    return qFromBigEndian<quint32>(at);
}

void AppendU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// What a path costs in a message.
qint64 PathBytes(const QString& path) {
    // Four bytes of length plus two per UTF-16 unit, so "/a" costs 8.
    return 4 + 2 * static_cast<qint64>(path.size());
}

// The user's runtime folder counts only when it is what it should be: the user's own, closed
// to others. Otherwise (sudo, su, ssh, cron) a private folder in the temporary folder stands in.
QString ServerNameFor(const QString& key) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() &&
        CSingleInstance::MakePrivateFolder(runtime).isEmpty())
        return QDir(runtime).filePath(key);
    const QString folder = QDir(QDir::tempPath()).filePath(key);
    const QString problem = CSingleInstance::MakePrivateFolder(folder);
    if (!problem.isEmpty()) {
        Warn(QStringLiteral("%1 %2; running without sharing one window between starts.")
                 .arg(folder, problem));
        return QString();
    }
    // The socket sits inside the private folder, so who can reach it depends on the folder's
    // permissions. An empty name from this function makes HandOverOrListen run alone.
    return QDir(folder).filePath(QStringLiteral("socket"));
}

// Loops because one waitForBytesWritten may return after writing only part of the message; each
// wait gets only the time that is left.
bool WaitAllWritten(QLocalSocket& socket, const QDeadlineTimer& deadline) {
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() ||
            !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    return true;
}

// One message over one connection, after its peer's user is checked.
CSingleInstance::HandOverResult SendOne(const QString& serverName, const QByteArray& message,
                                        int connectMs, int answerMs, uid_t trustedUid) {
    using R = CSingleInstance::HandOverResult;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(connectMs)) {
        const auto error = socket.error();
        // Only these two say that nobody listens; anything else may be a busy instance.
        return error == QLocalSocket::ServerNotFoundError ||
                       error == QLocalSocket::ConnectionRefusedError
                   ? R::NoServer
                   : R::Silent;
    }
    // Checked before writing, so no file list reaches a socket run by another user.
    const std::optional<uid_t> peer = CSingleInstance::PeerUid(socket.socketDescriptor());
    if (!peer || *peer != trustedUid) {
        Warn(QStringLiteral("%1 belongs to another user; no file was handed to it.")
                 .arg(serverName));
        return R::Refused;
    }
    const QDeadlineTimer deadline(answerMs);
    socket.write(message);
    // A write that stalls while the connection stays open counts as Silent; a closed connection
    // counts as Refused.
    if (!WaitAllWritten(socket, deadline))
        return socket.state() == QLocalSocket::ConnectedState ? R::Silent : R::Refused;
    // Waits for the one answer byte within the same deadline; a peer that closes without answering
    // has refused.
    while (socket.bytesAvailable() < 1) {
        if (socket.state() != QLocalSocket::ConnectedState)
            return R::Refused;
        if (deadline.hasExpired())
            return R::Silent;
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())) &&
            socket.state() != QLocalSocket::ConnectedState)
            return R::Refused;
    }
    char ack = 0;
    return socket.getChar(&ack) && ack == ACK ? R::Taken : R::Refused;
}

}  // namespace

// Empties the buffer and the files, so a bad reader holds nothing and every later Feed returns Bad
// at once.
CHandoverReader::State CHandoverReader::Fail(const QString& problem) {
    m_state = State::Bad;
    m_problem = problem;
    m_buffer.clear();
    m_files.clear();
    return m_state;
}

// Accepts a message in pieces of any size. The length prefix is read once four bytes have arrived,
// and the body is parsed only when the buffer holds exactly that many bytes. More bytes than that,
// or any byte after Done, fails, so one connection carries one message. For the single path "/a",
// the count (4), the length (4) and 4 bytes of text give a prefix value of 12.
CHandoverReader::State CHandoverReader::Feed(const QByteArray& bytes) {
    if (m_state == State::Bad)
        return m_state;
    if (m_state == State::Done)
        return bytes.isEmpty() ? m_state : Fail(QStringLiteral("bytes after the message"));
    // Counts the prefix too, so the disconnect handler can tell a partial message from none at
    // all.
    m_received += bytes.size();
    m_buffer.append(bytes);
    if (!m_haveLength) {
        if (m_buffer.size() < 4)
            return m_state;
        m_length = ReadU32(m_buffer.constData());
        m_haveLength = true;
        m_buffer.remove(0, 4);
        // Refused before waiting for the body, so an oversized announcement never makes the buffer
        // grow towards it.
        if (m_length > MAX_BYTES)
            return Fail(
                QStringLiteral("%1 bytes, more than the %2 allowed").arg(m_length).arg(MAX_BYTES));
    }
    if (static_cast<quint64>(m_buffer.size()) < m_length)
        return m_state;
    if (static_cast<quint64>(m_buffer.size()) > m_length)
        return Fail(QStringLiteral("bytes after the message"));
    ParseBody();
    return m_state;
}

void CHandoverReader::ParseBody() {
    const char* at = m_buffer.constData();
    quint64 left = m_length;
    if (left < 4) {
        Fail(QStringLiteral("no file count"));
        return;
    }
    const quint32 count = ReadU32(at);
    at += 4;
    left -= 4;
    // Every path takes at least its 4-byte length, so the count is bounded by the bytes too.
    if (count > MAX_FILES || static_cast<quint64>(count) * 4 > left) {
        Fail(QStringLiteral("%1 files announced, more than the message can hold").arg(count));
        return;
    }
    QStringList files;
    for (quint32 i = 0; i < count; ++i) {
        if (left < 4) {
            Fail(QStringLiteral("the message ends inside a path"));
            return;
        }
        const quint32 bytes = ReadU32(at);
        at += 4;
        left -= 4;
        // UTF-16 text takes an even number of bytes, and the size check keeps the copy below
        // inside the body.
        if (bytes % 2 != 0 || bytes > left) {
            Fail(QStringLiteral("a path of %1 bytes does not fit the message").arg(bytes));
            return;
        }
        QString path(static_cast<qsizetype>(bytes / 2), Qt::Uninitialized);
        for (qsizetype c = 0; c < path.size(); ++c)
            path[c] = QChar(qFromBigEndian<quint16>(at + 2 * c));
        at += bytes;
        left -= bytes;
        files << path;
    }
    // Bytes left after the last path mean the count and the body disagree.
    if (left != 0) {
        Fail(QStringLiteral("bytes after the list of paths"));
        return;
    }
    m_files = std::move(files);
    m_buffer.clear();
    m_state = State::Done;
}

// Fails without writing when the list exceeds MAX_FILES or MAX_BYTES, which is why HandOver splits
// lists before calling it. The prefix holds the body size: the 4-byte count plus PathBytes of each
// path.
bool CHandoverReader::Encode(const QStringList& files, QByteArray* message) {
    qint64 body = 4;
    for (const QString& path : files)
        body += PathBytes(path);
    if (files.size() > static_cast<qsizetype>(MAX_FILES) || body > MAX_BYTES)
        return false;
    message->clear();
    message->reserve(static_cast<qsizetype>(4 + body));
    AppendU32(*message, static_cast<quint32>(body));
    AppendU32(*message, static_cast<quint32>(files.size()));
    for (const QString& path : files) {
        AppendU32(*message, static_cast<quint32>(2 * path.size()));
        for (const QChar c : path) {
            char unit[2];
            qToBigEndian(c.unicode(), unit);
            message->append(unit, 2);
        }
    }
    return true;
}

// An empty server name from ServerNameFor makes this instance run alone.
CSingleInstance::CSingleInstance(const QString& key, QObject* parent)
    : QObject(parent), m_serverName(ServerNameFor(key)) {}

CSingleInstance::~CSingleInstance() = default;

QString CSingleInstance::DefaultKey() {
    // The user id in the key gives each user a separate socket name.
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
           QStringLiteral("-") + QString::number(::getuid());
}

// An EEXIST from mkdir is accepted, so an existing folder is checked the same way as a new one.
// lstat is used instead of stat so that a symbolic link is reported rather than followed. The
// folder must then belong to user and grant nothing to group or others.
QString CSingleInstance::MakePrivateFolder(const QString& folder, uid_t user) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot be made (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("is not a folder");
    if (info.st_uid != user)
        return QStringLiteral("belongs to another user");
    if ((info.st_mode & 0077) != 0)
        return QStringLiteral("is open to other users");
    return QString();
}

// SO_PEERCRED gives the user of the process at the other end of the socket. The result is nullopt
// for a negative descriptor or a failed query.
std::optional<uid_t> CSingleInstance::PeerUid(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED,
                                       &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

CSingleInstance::HandOverResult CSingleInstance::HandOver(const QString& serverName,
                                                          const QStringList& files, int connectMs,
                                                          int answerMs, uid_t trustedUid) {
    // More files than one message holds go in several, each confirmed before the next.
    QList<QStringList> parts(1);
    qint64 bytes = 4;
    // Parts start as one empty list, so an empty file list still sends one message, with a count
    // of zero.
    for (const QString& path : files) {
        if (4 + PathBytes(path) > CHandoverReader::MAX_BYTES)
            continue;  // no path is that long; nothing could take it
        // A new part starts when the current one is full by count or by bytes, and bytes restarts
        // at 4 for the new part's count field.
        if (parts.last().size() == static_cast<qsizetype>(CHandoverReader::MAX_FILES) ||
            bytes + PathBytes(path) > CHandoverReader::MAX_BYTES) {
            parts.append(QStringList());
            bytes = 4;
        }
        parts.last() << path;
        bytes += PathBytes(path);
    }
    // Each part goes over its own connection, in order. The first result that is not Taken stops
    // the rest and is returned.
    for (const QStringList& part : parts) {
        QByteArray message;
        CHandoverReader::Encode(part, &message);
        const HandOverResult result = SendOne(serverName, message, connectMs, answerMs, trustedUid);
        if (result != HandOverResult::Taken)
            return result;
    }
    return HandOverResult::Taken;
}

CSingleInstance::Start CSingleInstance::HandOverOrListen(const QStringList& files) {
    if (m_serverName.isEmpty())
        return Start::Alone;
    // Two starts at the same moment must not both decide to listen.
    m_lock = std::make_unique<QLockFile>(m_serverName + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);
    // Held through the handover and through setting up the server, so a second start waits here
    // until this one either listens or has handed over.
    m_lock->tryLock(CONNECT_TIMEOUT_MS);
    const HandOverResult result =
        HandOver(m_serverName, files, CONNECT_TIMEOUT_MS, ANSWER_TIMEOUT_MS, m_trustedUid);
    switch (result) {
        // Resetting the pointer releases the lock for the next start.
        case HandOverResult::Taken:
            m_lock.reset();
            return Start::HandedOver;
        case HandOverResult::Silent:
            // The instance is alive: its socket stays, and so do the files sent to it.
            m_lock.reset();
            Warn(QStringLiteral("the running Quillon did not confirm the files handed to it."));
            return Start::Unanswered;
        // Refused covers another user's socket and a rejected message; this start then runs alone,
        // without listening.
        case HandOverResult::Refused:
            m_lock.reset();
            return Start::Alone;
        case HandOverResult::NoServer:
            break;
    }
    // Nobody listens: a socket left behind by an instance that crashed is in the way.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    // Limits the socket to the user, alongside the peer check in Accept.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnConnection);
    const bool listening = m_server->listen(m_serverName);
    // Released only after listen, so a start that was waiting on the lock finds a listener.
    m_lock->unlock();
    if (!listening) {
        Warn(
            QStringLiteral("cannot listen on %1 (%2).").arg(m_serverName, m_server->errorString()));
        return Start::Alone;
    }
    return Start::Listening;
}

bool CSingleInstance::IsListening() const {
    return m_server && m_server->isListening();
}

void CSingleInstance::OnConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection())
        Accept(socket);
}

void CSingleInstance::Accept(QLocalSocket* socket) {
    // Every accepted socket deletes itself once disconnected, refused ones included.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const std::optional<uid_t> peer = PeerUid(socket->socketDescriptor());
    if (!peer || *peer != m_trustedUid) {
        Warn(QStringLiteral("refused a handover from user %1.")
                 .arg(peer ? QString::number(*peer) : QStringLiteral("unknown")));
        socket->abort();
        return;
    }
    // Captured by both handlers, so the reader lives as long as the connection's lambdas do.
    auto reader = std::make_shared<CHandoverReader>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
        const CHandoverReader::State before = reader->Current();
        const CHandoverReader::State now = reader->Feed(socket->readAll());
        // An unchanged state means the reader is still waiting for bytes, is Bad already, or is
        // Done and got nothing new.
        if (now == before)
            return;
        if (now == CHandoverReader::State::Bad) {
            Warn(QStringLiteral("dropped a handover message: %1.").arg(reader->Problem()));
            socket->abort();
            return;
        }
        // Reached only on the change to Done. The ACK is flushed before Activated is emitted, so
        // the sender is released before this instance handles the files.
        socket->putChar(ACK);
        socket->flush();
        Q_EMIT Activated(reader->Files());
    });
    // A sender that goes before its message is complete had it cut short; one that goes
    // without a byte sent nothing.
    connect(socket, &QLocalSocket::disconnected, this, [reader] {
        // Warns only for a partial message; a sender that closes after a complete one, or before
        // sending anything, is not reported.
        if (reader->Current() == CHandoverReader::State::NeedMore && reader->Received() > 0)
            Warn(QStringLiteral("dropped a handover message: it ended early."));
    });
}
