// Paths as bytes through text and URLs: what the handover, the arguments and Add Files keep.
#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>

#include <string>

#include "app/PathText.h"
#include "tests/fixtures/GuiTestMain.h"

// Registers std::string so it can serve as a QTest data column type and be read with QFETCH.
Q_DECLARE_METATYPE(std::string)

class PathTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The valid rows include multi-byte sequences; the invalid ones include overlong, surrogate,
    // out-of-range and truncated sequences, stray continuation bytes, and a mix with valid UTF-8.
    // The empty path counts as valid.
    void bytesSurviveTheTextRoundTrip_data() {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<bool>("validUtf8");
        QTest::newRow("plain") << std::string("/music/a b.ogg") << true;
        QTest::newRow("UTF-8 letters") << std::string("/music/\xc3\xa4\xe2\x82\xac.ogg") << true;
        QTest::newRow("four-byte UTF-8") << std::string("/m/\xf0\x9f\x8e\xb5.ogg") << true;
        QTest::newRow("Latin-1 byte") << std::string("/music/caf\xe9.ogg") << false;
        QTest::newRow("Latin-1 bytes in a row") << std::string("/m/\xe9\xe8\xff") << false;
        QTest::newRow("lone continuation byte") << std::string("/m/\x80x") << false;
        QTest::newRow("sequence cut short") << std::string("/m/\xe2\x82") << false;
        QTest::newRow("overlong form") << std::string("/m/\xc0\xaf") << false;
        QTest::newRow("encoded surrogate") << std::string("/m/\xed\xa0\x80") << false;
        QTest::newRow("past U+10FFFF") << std::string("/m/\xf4\x90\x80\x80") << false;
        QTest::newRow("Latin-1 beside UTF-8") << std::string("/\xc3\xa4\xe9\xc3\xa4") << false;
        QTest::newRow("empty") << std::string() << true;
    }

    void bytesSurviveTheTextRoundTrip() {
        QFETCH(std::string, bytes);
        QFETCH(bool, validUtf8);
        const QString text = PathToText(bytes);
        // Whether the bytes are valid UTF-8 or not, the text must convert back to exactly the same
        // bytes.
        QCOMPARE(TextToPath(text), bytes);
        // Valid UTF-8 is plain text, readable as such; other bytes never read as a letter.
        if (validUtf8)
            QCOMPARE(text, QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
        else
            QVERIFY(text != QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }

    void handedOverTextsBecomePaths() {
        // The first text comes from PathToText and must return its raw byte 0xE9; the second is
        // ordinary text and becomes its UTF-8 bytes.
        const std::vector<std::string> paths =
            TextsToPaths({PathToText("/a/caf\xe9.ogg"), QStringLiteral("/b/\u00e4.ogg")});
        QCOMPARE(paths.size(), size_t(2));
        QCOMPARE(paths[0], std::string("/a/caf\xe9.ogg"));
        QCOMPARE(paths[1], std::string("/b/\xc3\xa4.ogg"));
    }

    void argumentsBecomeAbsolutePathsByteForByte() {
        // The expected prefix is the current directory in the file system's byte encoding.
        const std::string here = QFile::encodeName(QDir::currentPath()).toStdString();
        char a0[] = "quillon";
        char a1[] = "caf\xe9.ogg";
        char a2[] = "/abs/./x/../y\xe9.ogg";
        char a3[] = "";
        char a4[] = "sub//z.ogg";
        // The null entry ends argv but is not counted: 5 arguments, with argv[0] as the program
        // name.
        char* argv[] = {a0, a1, a2, a3, a4, nullptr};
        // The program name is skipped and the empty argument dropped, which leaves 3 paths.
        const std::vector<std::string> paths = ArgumentPaths(5, argv);
        QCOMPARE(paths.size(), size_t(3));
        QCOMPARE(paths[0], here + "/caf\xe9.ogg");
        // "." and ".." are resolved and the 0xE9 byte is kept unchanged.
        QCOMPARE(paths[1], std::string("/abs/y\xe9.ogg"));
        // The relative path is made absolute and the doubled slash is collapsed.
        QCOMPARE(paths[2], here + "/sub/z.ogg");
    }

    // What a desktop's file dialog and a file manager's drop give: URIs that percent-encode
    // the name's bytes.
    void urlsGiveTheirBytes() {
        // Percent escapes are decoded to raw bytes, whether or not they form valid UTF-8.
        QCOMPARE(UrlToPath(QUrl::fromEncoded("file:///music/caf%E9.ogg")),
                 std::string("/music/caf\xe9.ogg"));
        QCOMPARE(UrlToPath(QUrl::fromEncoded("file:///music/a%20b%C3%A4.ogg")),
                 std::string("/music/a b\xc3\xa4.ogg"));
        // A URL that is not a local file gives an empty path.
        QCOMPARE(UrlToPath(QUrl::fromEncoded("https://example.org/a.ogg")), std::string());
    }
};

QUILLON_GUI_TEST(PathTextTest);

#include "PathTextTest.moc"
