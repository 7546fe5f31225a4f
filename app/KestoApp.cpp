#include "app/KestoApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include "app/KestoDlg.h"
#include "app/PathText.h"
#include "app/SingleInstance.h"
#include "platform/MessageBox.h"

namespace {

void ShowBoxOnUiThread(const std::string& text, MessageBoxIcon icon) {
    const QMessageBox::Icon qtIcon = icon == MessageBoxIcon::Error ? QMessageBox::Critical
                                     : icon == MessageBoxIcon::Exclamation
                                         ? QMessageBox::Warning
                                         : QMessageBox::Information;
    const auto show = [text, qtIcon] {
        QMessageBox box(qtIcon, QStringLiteral("Quillon"), QString::fromStdString(text),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    };
    if (QThread::currentThread() == qApp->thread())
        show();
    else
        QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
}

}  // namespace

int RunQuillon(int argc, char** argv) {
    QApplication app(argc, argv);
    // The installed desktop entry, so that the desktop shows the window with its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillon.Quillon"));
    // Titles message boxes; the profile and settings paths follow applicationName, not this.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillon"));

    // The arguments' own bytes: a name that is not UTF-8 would not survive a QString.
    const std::vector<std::string> paths = ArgumentPaths(argc, argv);
    QStringList files;
    for (const std::string& path : paths)
        files << PathToText(path);

    CSingleInstance instance(CSingleInstance::DefaultKey());
    switch (instance.HandOverOrListen(files)) {
        case CSingleInstance::Start::HandedOver:
            return 0;
        case CSingleInstance::Start::Unanswered:
            return 1;
        case CSingleInstance::Start::Listening:
        case CSingleInstance::Start::Alone:
            break;
    }

    SetMessageBoxHook(ShowBoxOnUiThread);
    CKestoDlg window;
    QObject::connect(&instance, &CSingleInstance::Activated, &window, &CKestoDlg::TakeHandedOver);
    window.show();
    window.LoadPaths(paths, true);
    return app.exec();
}
