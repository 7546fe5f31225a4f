#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <type_traits>

// Acts on the next modal window of type T once it is up: a test cannot answer a window that
// runs its own event loop from the outside. It watches for as long as it lives, so it never
// answers a window of a later test, and however slow the machine, a window that opens late is
// still answered.
//
// The act runs only once the window is the active window. A dialog is shown before the window
// system makes it active; until then keys, mnemonics and shortcuts still go to the window
// below. (QTest::qWaitForWindowActive cannot tell: it counts a dialog as active while the
// window it belongs to is.)
//
// A test must fail, never hang: a window that does not become active, or that the act leaves
// open (a failed check inside it returns early), is closed after a while with a warning, and
// Answered() stays false.
template <class T>
class ModalDriver {
    static_assert(std::is_base_of_v<QDialog, T>, "ModalDriver answers dialogs");

public:
    // Time a shown window is given to become active, and an answered one to close.
    static constexpr qint64 GRACE_MS = 10000;

    explicit ModalDriver(std::function<void(T*)> act) : m_state(std::make_shared<State>()) {
        auto state = m_state;
        auto* timer = new QTimer;
        m_timer = timer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [state, timer, act] {
            if (state->acted) {
                CheckClosed(*state, timer);
                return;
            }
            auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!window || !window->isVisible())
                return;
            if (state->window != window) {
                state->window = window;
                state->since.start();
            }
            if (QApplication::activeWindow() != window) {
                if (state->since.elapsed() < GRACE_MS)
                    return;
                qWarning("ModalDriver: the %s never became the active window; closed it",
                         window->metaObject()->className());
                timer->stop();
                window->reject();
                return;
            }
            state->acted = true;
            state->since.start();
            act(window);
            CheckClosed(*state, timer);
        });
        timer->start();
    }
    ~ModalDriver() { delete m_timer.data(); }
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    // The window was answered, and the answer closed it.
    bool Answered() const { return m_state->acted && !m_state->leftOpen; }

private:
    struct State {
        QPointer<T> window;
        QElapsedTimer since;
        bool acted = false;
        bool leftOpen = false;
    };

    static void CheckClosed(State& state, QTimer* timer) {
        if (!state.window || !state.window->isVisible()) {
            timer->stop();
            return;
        }
        if (state.since.elapsed() < GRACE_MS)
            return;
        qWarning("ModalDriver: the %s was still open after its answer; closed it",
                 state.window->metaObject()->className());
        state.leftOpen = true;
        timer->stop();
        state.window->reject();
    }

    std::shared_ptr<State> m_state;
    QPointer<QTimer> m_timer;
};

// Waits until window is the active window itself, not merely the window above one that is.
inline bool WaitUntilActive(QWidget* window, int timeoutMs = 10000) {
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, timeoutMs);
}

// What a message box showed, and the button that answered it.
struct SeenBox {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool seen = false;
};

// Answers the next message box with button and records it in *seen.
inline ModalDriver<QMessageBox> AnswerBox(SeenBox* seen, QMessageBox::StandardButton button) {
    return ModalDriver<QMessageBox>([seen, button](QMessageBox* box) {
        seen->seen = true;
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        if (QAbstractButton* answer = box->button(button)) {
            answer->click();
        } else {
            box->done(button);
        }
    });
}
