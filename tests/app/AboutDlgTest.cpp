/*
 * Checks the About dialog from the outside. A shown CAboutDlg is searched for its labels, icon,
 * version label and homepage link. Their texts and target are compared with what HomepageTarget
 * and HomepageText return, and their geometry is checked for fit and overlap. Further cases close
 * the dialog through the window system's close request, the OK button, Escape and Return, and
 * check the result each one leaves.
 */
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "app/AboutDlg.h"
#include "controls/HyperLink.h"
#include "tests/fixtures/GuiTestMain.h"

class AboutDlgTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ShowsNameIconAndLink() {
        CAboutDlg dlg;
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("About Quillon"));
        QStringList texts;
        const QLabel* icon = nullptr;
        // Collects every label's text and keeps the last label whose imageId property is 128 as
        // the icon; a label without that property converts to 0 and is skipped.
        for (QLabel* label : dlg.findChildren<QLabel*>()) {
            texts << label->text();
            if (label->property("imageId").toInt() == 128) {
                icon = label;
            }
        }
        QVERIFY(texts.contains(QStringLiteral("Quillon")));
        QVERIFY(texts.contains(QStringLiteral("Homepage:")));
        QVERIFY(texts.contains(QStringLiteral("Version ") + QStringLiteral(QUILLON_VERSION)));
        QVERIFY(icon);
        // The icon is checked twice: as the stored property and as the pixmap the label actually
        // paints.
        QVERIFY(!icon->property("icon").value<QIcon>().isNull());
        QVERIFY(!icon->pixmap().isNull());

        QVERIFY(dlg.m_link);
        // The member and the control found by IDC_HOMEPAGE must be the very same widget.
        QCOMPARE(dlg.m_link, dlg.Control(IDC_HOMEPAGE));
        // Expected values come from HomepageTarget and HomepageText rather than fixed strings, so
        // the test holds whichever target the build picked.
        const QString target = HomepageTarget();
        QCOMPARE(dlg.m_link->Target(), target);
        QCOMPARE(dlg.m_link->toolTip(), target);
        QCOMPARE(dlg.m_link->text(), HomepageText(target));
        // Fitted to its text and inside the box.
        QVERIFY(dlg.m_link->width() >=
                QFontMetrics(dlg.m_link->font()).horizontalAdvance(dlg.m_link->text()));
        QVERIFY(dlg.rect().contains(dlg.m_link->geometry()));

        // The version sits under the name, wholly shown, clear of every other control.
        QVERIFY(dlg.m_version);
        QCOMPARE(dlg.m_version->text(), VersionText());
        QVERIFY(dlg.m_version->isVisible());
        QVERIFY(dlg.rect().contains(dlg.m_version->geometry()));
        QVERIFY(dlg.m_version->width() >= dlg.m_version->sizeHint().width());
        // Only direct children are compared; the version label itself and hidden widgets are
        // skipped, and a failure names the overlapping widget by its object name and text.
        for (QWidget* other : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != dlg.m_version && other->isVisible())
                QVERIFY2(!other->geometry().intersects(dlg.m_version->geometry()),
                         qPrintable(other->objectName() + other->property("text").toString()));
        }
        // Any label reading Quillon must end above the version's top edge, which keeps the version
        // under the name.
        for (QLabel* label : dlg.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Quillon"))
                QVERIFY(label->geometry().bottom() < dlg.m_version->geometry().top());
    }

    // Without a web address set at build time the link opens the README that exists.
    void TargetIsReal() {
        const QString target = HomepageTarget();
        // A web address is only checked not to contain example; any other target must be an
        // existing file named README.md, shown with the documentation text.
        if (target.startsWith(QLatin1String("http"))) {
            QVERIFY(!target.contains(QLatin1String("example")));
            return;
        }
        QVERIFY2(QFileInfo(target).isFile(), qPrintable(target));
        QCOMPARE(QFileInfo(target).fileName(), QStringLiteral("README.md"));
        QCOMPARE(HomepageText(target), QStringLiteral("Quillon's documentation"));
    }

    void HomepageTexts_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("text");
        // A web address is shown as itself, while a README.md path, installed or in a source tree,
        // gets the same documentation text.
        QTest::newRow("web address")
            << QStringLiteral("https://quillon.test/") << QStringLiteral("https://quillon.test/");
        QTest::newRow("local README") << QStringLiteral("/usr/share/doc/quillon/README.md")
                                      << QStringLiteral("Quillon's documentation");
        QTest::newRow("source tree") << QStringLiteral("/src/quillon/README.md")
                                     << QStringLiteral("Quillon's documentation");
    }
    void HomepageTexts() {
        QFETCH(QString, target);
        QFETCH(QString, text);
        QCOMPARE(HomepageText(target), text);
    }

    // The title bar's close box and Alt+F4 both reach the window as the window system's close
    // request.
    void CloseBoxAndAltF4Close() {
        CAboutDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(dlg.windowFlags() & Qt::WindowTitleHint);
        // QWindow::close sends the same close request the close box and Alt+F4 produce, and the
        // dialog must end rejected.
        QVERIFY(dlg.windowHandle()->close());
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void OkCloses() {
        CAboutDlg dlg;
        dlg.show();
        // Control 1 must be the default button and must accept on click.
        auto* ok = dlg.ControlAs<QPushButton>(1);
        QVERIFY(ok->isDefault());
        ok->click();
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    void EscapeCloses() {
        CAboutDlg dlg;
        dlg.show();
        // Escape goes to the dialog itself, not to a button, and must reject it.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void EnterClosesWithOk() {
        CAboutDlg dlg;
        dlg.show();
        // Focus is put on control 1 first, so Return reaches that button and the dialog ends
        // accepted.
        dlg.ControlAs<QPushButton>(1)->setFocus();
        QTest::keyClick(&dlg, Qt::Key_Return);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
};

QUILLON_GUI_TEST(AboutDlgTest);

#include "AboutDlgTest.moc"
