// The program as installed, driven by a test as a user would drive it: once its files have
// loaded it converts them all; once the file named by QUILLON_PROBE_CANCEL_WHEN exists it
// cancels the batch and answers Yes; it answers every other message box with OK, printing its
// text; once no window is left open over the main window it closes that one, printing
// "closing". QUILLON_PROBE_CLOSE_WAIT_MS, when set, bounds the wait for a stage still finishing.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

#include "app/ConvProg.h"
#include "app/KestoApp.h"
#include "app/KestoDlg.h"

namespace {

void Say(const QString& text) {
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

void Click(QAbstractButton* button) {
    if (button)
        QTimer::singleShot(0, button, &QAbstractButton::click);
}

CKestoDlg* MainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<CKestoDlg*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

void DriveTheWindow() {
    QTimer::singleShot(0, qApp, [] {
        auto* poll = new QTimer(qApp);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [poll] {
            static bool converting = false, cancelled = false, closing = false;
            static QMessageBox* answered = nullptr;
            CKestoDlg* window = MainWindow();
            if (!window || closing)
                return;
            if (const char* wait = std::getenv("QUILLON_PROBE_CLOSE_WAIT_MS"))
                window->m_closeWaitMs = static_cast<uint32_t>(std::atoi(wait));
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (box == answered)
                    return;
                answered = box;
                if (box->objectName() == QStringLiteral("cancelQuestion")) {
                    Click(box->button(QMessageBox::Yes));
                } else {
                    Say(QStringLiteral("box: ") + box->text());
                    Click(box->button(QMessageBox::Ok));
                }
                return;
            }
            if (auto* progress = qobject_cast<CConvProg*>(modal)) {
                const char* when = std::getenv("QUILLON_PROBE_CANCEL_WHEN");
                if (!cancelled && when && QFile::exists(QFile::decodeName(when))) {
                    cancelled = true;
                    Click(progress->ControlAs<QPushButton>(2));
                }
                return;
            }
            if (modal)
                return;
            if (!converting) {
                if (window->IsLoading() || window->List()->GetItemCount() == 0)
                    return;
                converting = true;
                // Run from the event loop: the progress window runs a loop of its own.
                QTimer::singleShot(0, window, [window] { window->OnConvertAll(); });
                return;
            }
            if (!cancelled)
                return;
            closing = true;
            poll->stop();
            Say(QStringLiteral("closing"));
            window->windowHandle()->close();
        });
        poll->start();
    });
}

}  // namespace

int main(int argc, char** argv) {
    qAddPreRoutine(DriveTheWindow);
    return RunQuillon(argc, argv);
}
