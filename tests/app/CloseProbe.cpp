// The program as installed, run by a test: the same start and end, and one addition: once the
// main window shows, it gets the window system's close request, as from its close box.
#include <QApplication>
#include <QTimer>
#include <QWindow>

#include "app/KestoApp.h"
#include "app/KestoDlg.h"

namespace {

void CloseTheWindowOnceShown() {
    // Runs while the application object is being made: the polling starts with its event loop.
    QTimer::singleShot(0, qApp, [] {
        auto* poll = new QTimer(qApp);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [poll] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<CKestoDlg*>(widget);
                if (window && window->isVisible() && window->windowHandle()) {
                    poll->stop();
                    window->windowHandle()->close();
                }
            }
        });
        poll->start();
    });
}

}  // namespace

int main(int argc, char** argv) {
    qAddPreRoutine(CloseTheWindowOnceShown);
    return RunQuillon(argc, argv);
}
