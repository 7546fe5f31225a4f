#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>

#include "app/ConvProg.h"

// Watches for the progress window while a command runs it modally; once its batch has ended
// it keeps the log, the task sources and the batch settings and presses Finish.
//
// The batch has ended when the window says so, or when it has handled the worker's last
// message (a cancelled batch never says Finished). A batch still running after STUCK_MS is
// cancelled, its question answered Yes, with a warning: the test then fails on `finished`
// instead of hanging.
class ProgressWatcher {
public:
    static constexpr qint64 STUCK_MS = 120000;

    ProgressWatcher() {
        m_clock.start();
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (m_closing) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (box && box->objectName() == QStringLiteral("cancelQuestion"))
                    Click(box->button(QMessageBox::Yes));
                return;
            }
            auto* dlg = qobject_cast<CConvProg*>(modal);
            if (!dlg)
                return;
            ++shown;
            const bool ended = dlg->IsFinished() || dlg->HasWorkerEnded();
            if (!ended && m_clock.elapsed() < STUCK_MS)
                return;
            if (!ended)
                qWarning("ProgressWatcher: the batch still ran after %lld s; cancelled it",
                         STUCK_MS / 1000);
            for (int i = 0; i < dlg->LogList()->topLevelItemCount(); ++i)
                log << dlg->LogList()->topLevelItem(i)->text(2);
            for (const CConversionTask& task : dlg->m_state->m_tasks)
                sources << QString::fromStdString(task.m_sourcePath);
            filesAtOnce = dlg->m_state->m_filesAtOnce;
            stopOnError = dlg->m_state->m_stopOnError;
            finished = dlg->IsFinished();
            m_closing = true;
            // Pressed from the event loop, not from here: a question it opens runs a loop of
            // its own, in which this timer must fire again to answer it.
            Click(dlg->ControlAs<QPushButton>(2));
        });
        m_poll.start(20);
    }
    int shown = 0;
    bool finished = false;
    int filesAtOnce = -1;
    bool stopOnError = false;
    QStringList log;
    QStringList sources;

private:
    static void Click(QAbstractButton* button) {
        if (button)
            QTimer::singleShot(0, button, &QAbstractButton::click);
    }

    QTimer m_poll;
    QElapsedTimer m_clock;
    bool m_closing = false;
};
