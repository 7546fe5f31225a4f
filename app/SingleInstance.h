#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// Reads one handover message as its bytes arrive: a 32-bit length, then the list of paths as
// a 32-bit count and, per path, a 32-bit byte length and its UTF-16 text (all big-endian). Each
// byte is looked at once, and nothing is reserved from a number the sender wrote.
class CHandoverReader {
public:
    // Bounds of one message; a sender with more files sends several messages.
    static constexpr quint32 MAX_BYTES = 8u * 1024 * 1024;
    static constexpr quint32 MAX_FILES = 65536;

    enum class State { NeedMore, Done, Bad };

    // Takes the next bytes. Bytes after a complete message make it bad.
    State Feed(const QByteArray& bytes);
    State Current() const { return m_state; }
    const QStringList& Files() const { return m_files; }
    // Why the message is bad.
    const QString& Problem() const { return m_problem; }
    qint64 Received() const { return m_received; }

    // The message for files; false when they do not fit in one.
    static bool Encode(const QStringList& files, QByteArray* message);

private:
    State Fail(const QString& problem);
    void ParseBody();

    QByteArray m_buffer;
    qint64 m_received = 0;
    quint32 m_length = 0;
    bool m_haveLength = false;
    State m_state = State::NeedMore;
    QStringList m_files;
    QString m_problem;
};

// One Quillon per user: the first start listens on a local socket named after the executable
// and the user, in a folder only that user can enter; a later start hands its files to it (the
// first one raises its window and adds them) and ends.
class CSingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Start {
        HandedOver,  // a running instance took the files: this process ends with status 0
        Listening,   // this process is the running instance from now on
        Alone,       // nothing can be shared safely (standard error says why): run on alone
        Unanswered,  // a running instance got the files but never confirmed: end with status 1
    };
    enum class HandOverResult {
        Taken,     // the running instance confirmed
        NoServer,  // nobody listens: no socket, or one left behind by an instance that ended
        Silent,    // an instance is there but did not answer in time
        Refused,   // the other end belongs to another user, or dropped the message
    };

    // key names the socket; DefaultKey() for the program.
    explicit CSingleInstance(const QString& key, QObject* parent = nullptr);
    ~CSingleInstance() override;

    // The executable's name and the user's id.
    static QString DefaultKey();
    // Where the socket lives: the user's runtime folder when it is private, else a private
    // folder of the user's in the temporary folder. Empty when neither can be had.
    QString ServerName() const { return m_serverName; }

    // Gives the files (absolute paths, possibly none) to a running instance, or becomes the
    // running instance; from then on later starts arrive as Activated.
    Start HandOverOrListen(const QStringList& files);
    bool IsListening() const;

    // Asks a running instance to take the files: connectMs to reach it, answerMs for its
    // answer. Only an instance of trustedUid is given anything.
    static HandOverResult HandOver(const QString& serverName, const QStringList& files,
                                   int connectMs, int answerMs, uid_t trustedUid = ::getuid());

    // Makes folder with mode 0700 when it is missing. Empty when the folder is one that only
    // user can enter, else why it is not: a link, not a folder, someone else's, open to others.
    static QString MakePrivateFolder(const QString& folder, uid_t user = ::getuid());
    // The user id of the process at the other end of a connected local socket.
    static std::optional<uid_t> PeerUid(qintptr descriptor);

    // The only user whose starts are listened to: the one running this process. Tests name
    // another to see a foreign peer refused.
    void SetTrustedUid(uid_t uid) { m_trustedUid = uid; }

Q_SIGNALS:
    // A later start: raise the window and add the files (none: only raise).
    void Activated(const QStringList& files);

private:
    void OnConnection();
    void Accept(QLocalSocket* socket);

    QString m_serverName;
    uid_t m_trustedUid = ::getuid();
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
