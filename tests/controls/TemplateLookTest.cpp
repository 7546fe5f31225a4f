// Every template as a user sees it: in the desktop's font at several sizes, in a light and a
// dark palette (and, through the second registration of this test, at twice the scale).
// Nothing may be cut off, labels sit on the line of what they name, and Enter presses the
// default button only.
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTreeWidget>

#include <cmath>

#include "LookPalettes.h"
#include "controls/Dialog.h"
#include "resources/DialogTemplates.h"
#include "tests/fixtures/GuiTestMain.h"

namespace {

// Gives a label's text as drawn. A doubled ampersand stands for a literal one, so it is parked as
// \x01 first, every single ampersand (a mnemonic mark) is dropped, and then the parked ones come
// back. For example, "&Save && Exit" becomes "Save & Exit".
QString Shown(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// The fractional width of the text as drawn in the widget's own font, so the checks against room
// are not rounded in the control's favour.
double Advance(const QWidget* widget, const QString& text) {
    return QFontMetricsF(widget->font()).horizontalAdvance(Shown(text));
}

// A dialog as its window fills it at initialisation: the options dialog's entries and renamed
// labels, the longest values the progress window shows.
class FilledDialog : public CDialog {
public:
    explicit FilledDialog(int id) : CDialog(id) {}
    // Every id that reaches OnCommand, in order.
    QList<int> commands;

protected:
    // Only the options dialog is filled; the other templates keep their controls as built. The
    // combo entries and labels set here are the texts that the size checks in nothingIsCutOff
    // measure.
    bool OnInitDialog() override {
        if (TemplateId() == IDD_OPTIONS) {
            ControlAs<QLabel>(1085)->setText(QStringLiteral("&Channel Mode:"));
            ControlAs<QLabel>(1086)->setText(QStringLiteral("&Bits per Second:"));
            auto* frequency = ControlAs<QComboBox>(1088);
            frequency->addItem(QStringLiteral(" Automatic (Fastest & Optimal Way, Recommended)"));
            for (const char* hz : {"   8000 Hertz", " 11025 Hertz", " 44100 Hertz"})
                frequency->addItem(QString::fromLatin1(hz));
            auto* channel = ControlAs<QComboBox>(1089);
            channel->addItems({QStringLiteral(" Automatic (Fastest & Optimal Way, Recommended)"),
                               QStringLiteral(" Mono"), QStringLiteral(" Stereo")});
            ControlAs<QComboBox>(1090)->addItems(
                {QStringLiteral("   8 kbits per second"), QStringLiteral(" 320 kbits per second")});
            ControlAs<QComboBox>(1093)->addItems(
                {QStringLiteral(" ID3v2.3 (Read by Most Players, Recommended)"),
                 QStringLiteral(" ID3v2.4 (UTF-8 Text)")});
            ControlAs<QComboBox>(1115)->addItems(
                {QStringLiteral(" Write a new file with a numbered name"),
                 QStringLiteral(" Skip the file")});
            ControlAs<QLabel>(1113)->setText(
                QStringLiteral("Preview: Artist/Album/01 Title.mp3"));
            ControlAs<QComboBox>(1095)->addItems(
                {QStringLiteral(" Automatic (One per Processor Core)"), QStringLiteral(" 16")});
            ControlAs<QComboBox>(1104)->addItems(
                {QStringLiteral(" Off (Keep the Source's Values)"),
                 QStringLiteral(" Track and Album Values, Measured")});
            ControlAs<QLineEdit>(1012)->setText(QStringLiteral("/home/ada/Music/"));
        }
        return true;
    }
    // The id is recorded before the base runs, so it is kept even when the base handling closes
    // the dialog.
    void OnCommand(int id) override {
        commands << id;
        CDialog::OnCommand(id);
    }
};

// The widget built for a template control: by id, or for the unnamed ones by their place in
// creation order among the dialog's children.
QWidget* ControlOf(QDialog* dialog, const DlgControl& control) {
    // The template control's index comes from its address within that template's controls vector,
    // so the control must be an element of it.
    const DlgTemplate* dlg = FindDlgTemplate(dialog->property("templateId").toInt());
    const auto index = &control - dlg->controls.data();
    QList<QWidget*> tagged;
    // Gathers the direct children that carry a control id, in creation order. The nth of these is
    // taken to be the nth template control, and null is returned when the index falls outside
    // them.
    for (QWidget* w : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->property(CONTROL_ID_PROPERTY).isValid())
            tagged << w;
    }
    return index >= 0 && index < tagged.size() ? tagged[index] : nullptr;
}

// One font family, point size and palette that a data row applies before it builds its dialog.
struct Look {
    QString family;
    qreal points;
    bool dark;
};

}  // namespace

// Lets Look be used as a QTest data column and read with QFETCH.
Q_DECLARE_METATYPE(Look)

class TemplateLookTest : public QObject {
    Q_OBJECT

    QFont m_desktopFont;
    // Saved once so that light looks and cleanup can put the desktop palette back.
    QPalette m_desktopPalette;

    // Sets the font and palette for the whole application; a light look reuses the saved desktop
    // palette, and a dark one uses DarkPalette().
    void Apply(const Look& look) {
        QFont font(look.family);
        font.setPointSizeF(look.points);
        QApplication::setFont(font);
        QApplication::setPalette(look.dark ? DarkPalette() : m_desktopPalette);
    }

private Q_SLOTS:
    void initTestCase() {
        m_desktopFont = QApplication::font();
        m_desktopPalette = QApplication::palette();
    }
    // Runs after each test function and each data row, so one row's font and palette never reach
    // the next.
    void cleanup() {
        QApplication::setFont(m_desktopFont);
        QApplication::setPalette(m_desktopPalette);
    }

    // One row for every template, family, size and palette. The current desktop family comes
    // first, and Noto Sans and DejaVu Sans are added only when installed and not already listed.
    // With two families that makes 2 x 3 x 2 = 12 rows per template.
    void nothingIsCutOff_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<Look>("look");
        // The fonts a Linux desktop ships, at a small, the usual and a large size.
        QStringList families{QApplication::font().family()};
        for (const QString& family : {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")}) {
            if (QFontDatabase::hasFamily(family) && !families.contains(family))
                families << family;
        }
        for (const DlgTemplate& dlg : AllDlgTemplates()) {
            for (const QString& family : families) {
                for (qreal points : {8.0, 10.0, 13.0}) {
                    for (bool dark : {false, true}) {
                        const QString name =
                            QStringLiteral("%1 %2 %3pt %4")
                                .arg(dlg.id)
                                .arg(family)
                                .arg(points)
                                .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
                        QTest::newRow(qPrintable(name)) << dlg.id << Look{family, points, dark};
                    }
                }
            }
        }
    }

    void nothingIsCutOff() {
        QFETCH(int, id);
        QFETCH(Look, look);
        Apply(look);
        FilledDialog dialog(id);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Controls that adjust themselves do so on timers after they are shown.
        QTest::qWait(40);
        const QRect client = dialog.rect();
        const DlgTemplate* dlg = FindDlgTemplate(id);
        // Template coordinates are in dialog units, which depend on the font, so they are
        // converted with the dialog's own font.
        const DialogBaseUnits units = GetDialogBaseUnits(dialog.font());
        QStyle* style = dialog.style();

        const QList<QWidget*> controls =
            dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* w : controls) {
            const int cid = ControlId(w);
            // Children without a control id are not template controls and are skipped.
            if (w->property(CONTROL_ID_PROPERTY).isNull())
                continue;
            const QByteArray what = QByteArray::number(cid) + ' ' + w->metaObject()->className();
            QVERIFY2(client.contains(w->geometry()), what);
            // Never narrower than the template's rectangle.
            const DlgControl& c = dlg->controls[static_cast<size_t>(
                std::find_if(dlg->controls.begin(), dlg->controls.end(),
                             [&](const DlgControl& t) { return ControlOf(&dialog, t) == w; }) -
                dlg->controls.begin())];
            // A control may grow for its font but never shrink below its template rectangle in
            // pixels.
            QVERIFY2(w->width() >= MapDialogRect(units, c.x, c.y, c.cx, c.cy).width(), what);

            if (auto* label = qobject_cast<QLabel*>(w); label && c.kind == DlgControlKind::Label) {
                // Only a rectangle of two lines or more wraps its text.
                QCOMPARE(label->wordWrap(), c.cy >= 16);
            }
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
                const QRect room = label->contentsRect();
                if (label->wordWrap()) {
                    // A wrapping label must fit its text's height at its width. A single-line
                    // label must fit both the width and the font height, with half a pixel of
                    // tolerance between the fractional height and the whole-pixel rectangle.
                    QVERIFY2(label->heightForWidth(room.width()) <= room.height(), what);
                } else {
                    QVERIFY2(Advance(label, label->text()) <= room.width(), what);
                    QVERIFY2(QFontMetricsF(label->font()).height() <= room.height() + 0.5, what);
                }
            } else if (auto* button = qobject_cast<QPushButton*>(w)) {
                // The style gives the room inside the button's bevel, and the text must fit inside
                // that room.
                QStyleOptionButton option;
                option.initFrom(button);
                option.text = button->text();
                const QRect room =
                    style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
                QVERIFY2(Advance(button, button->text()) <= room.width(), what);
                QVERIFY2(QFontMetricsF(button->font()).height() <= room.height() + 0.5, what);
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                QStyleOptionComboBox option;
                option.initFrom(combo);
                // The field is measured as for a non-editable combo box, and every entry, not only
                // the current one, must fit.
                option.editable = false;
                const QRect field = style->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, combo);
                for (int i = 0; i < combo->count(); ++i) {
                    // The entry is drawn one pixel inside the field on either side.
                    QVERIFY2(Advance(combo, combo->itemText(i)) + 2 <= field.width(),
                             what + ' ' + combo->itemText(i).toUtf8());
                }
            } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
                QStyleOptionGroupBox option;
                option.initFrom(group);
                option.text = group->title();
                option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
                option.textAlignment = group->alignment();
                option.lineWidth = 1;
                // The title must fit its text and lie inside the group box.
                const QRect title = style->subControlRect(QStyle::CC_GroupBox, &option,
                                                          QStyle::SC_GroupBoxLabel, group);
                QVERIFY2(Advance(group, group->title()) <= title.width(), what);
                QVERIFY2(group->rect().contains(title), what);
            }
        }

        // No control runs into another; only a group box holds others.
        for (QWidget* a : controls) {
            for (QWidget* b : controls) {
                // Comparing pointers visits each pair once and skips a control against itself.
                // Group boxes are left out here because they hold other controls; the next loop
                // checks them.
                if (a >= b || qobject_cast<QGroupBox*>(a) || qobject_cast<QGroupBox*>(b))
                    continue;
                QVERIFY2(
                    !a->geometry().intersects(b->geometry()),
                    qPrintable(QStringLiteral("%1 and %2").arg(ControlId(a)).arg(ControlId(b))));
            }
        }

        // A control that reaches into a group box lies wholly inside it, below its title;
        // group boxes never overlap one another.
        for (QWidget* w : controls) {
            auto* group = qobject_cast<QGroupBox*>(w);
            if (!group)
                continue;
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            option.textAlignment = group->alignment();
            option.lineWidth = 1;
            const QRect title =
                style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group)
                    .translated(group->pos());
            for (QWidget* other : controls) {
                // Skips the group box itself, untagged children and anything that does not reach
                // into the box.
                if (other == group || other->property(CONTROL_ID_PROPERTY).isNull() ||
                    !other->geometry().intersects(group->geometry()))
                    continue;
                const QByteArray what =
                    QByteArray::number(ControlId(other)) + " in group " + group->title().toUtf8();
                QVERIFY2(!qobject_cast<QGroupBox*>(other), what);
                QVERIFY2(group->geometry().contains(other->geometry()), what);
                QVERIFY2(!other->geometry().intersects(title), what);
            }
        }
    }

    // A label beside a one-line control is centred on that control's line and hands it the
    // focus with its mnemonic.
    void labelsSitOnTheirControls() {
        FilledDialog dialog(IDD_OPTIONS);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Each pair is a label and the control it names: the label's buddy must be that control,
        // and their vertical centres must lie within one pixel.
        for (auto [labelId, comboId] :
             {std::pair{1084, 1088}, {1085, 1089}, {1086, 1090}, {1092, 1093}, {1094, 1095},
              {1097, 1098}, {1099, 1100}, {1101, 1102}, {1103, 1104}, {1111, 1112},
              {1114, 1115}}) {
            auto* label = dialog.ControlAs<QLabel>(labelId);
            QWidget* combo = dialog.Control(comboId);
            QCOMPARE(label->buddy(), combo);
            QVERIFY(label->alignment() & Qt::AlignVCenter);
            QVERIFY(std::abs(label->geometry().center().y() - combo->geometry().center().y()) <= 1);
            QVERIFY(!label->wordWrap());
        }
        // Its edit field is disabled; the label names the browse button instead.
        QCOMPARE(dialog.findChildren<QLabel*>().first()->buddy(), dialog.Control(1047));
        // Alt+F must bring focus to combo 1088. Alt+R must trigger command 3 exactly once, and
        // QTRY_COMPARE allows the command to arrive after further events.
        QTest::keyClick(&dialog, Qt::Key_F, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), dialog.Control(1088));
        QTest::keyClick(&dialog, Qt::Key_R, Qt::AltModifier);
        QTRY_COMPARE(dialog.commands, QList<int>{3});
    }

    // Each row gives the dialog, the control that holds focus, the commands Enter should cause and
    // whether the dialog should close. In the options dialog and the about box Enter gives command
    // 1 and closes the dialog; the loading and progress windows ignore it and stay open.
    void enterPressesTheDefaultOnly_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("focus");
        QTest::addColumn<QList<int>>("commands");
        QTest::addColumn<bool>("ends");
        QTest::newRow("options, browse button") << IDD_OPTIONS << 1047 << QList<int>{1} << true;
        QTest::newRow("options, Reset") << IDD_OPTIONS << 3 << QList<int>{1} << true;
        QTest::newRow("options, combo box") << IDD_OPTIONS << 1090 << QList<int>{1} << true;
        QTest::newRow("about box") << IDD_ABOUTBOX << 1 << QList<int>{1} << true;
        QTest::newRow("loading window, Cancel") << IDD_PROCESSING << 3 << QList<int>{} << false;
        QTest::newRow("progress window, Clear") << IDD_CONVPROG << 1096 << QList<int>{} << false;
        QTest::newRow("progress window, Pause") << IDD_CONVPROG << 1075 << QList<int>{} << false;
        QTest::newRow("progress window, log") << IDD_CONVPROG << 1003 << QList<int>{} << false;
    }

    void enterPressesTheDefaultOnly() {
        QFETCH(int, id);
        QFETCH(int, focus);
        QFETCH(QList<int>, commands);
        QFETCH(bool, ends);
        FilledDialog dialog(id);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QWidget* target = dialog.Control(focus);
        target->setFocus();
        // The keypad Enter is sent only while the dialog is still open, so a dialog that closes on
        // Return records a single command.
        QTest::keyClick(target, Qt::Key_Return);
        if (dialog.isVisible())
            QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(dialog.commands, commands);
        QCOMPARE(dialog.isVisible(), !ends);
        for (auto* button : dialog.findChildren<QPushButton*>()) {
            // No button is auto-default, and only id 1 in a dialog that Enter closes is drawn as
            // the default.
            QVERIFY(!button->autoDefault());
            // Only a template's default button, or OK, is drawn as the default.
            QCOMPARE(button->isDefault(), ends && ControlId(button) == 1);
        }
    }

    // Lists from templates are framed, and a zero-width column takes no room at all.
    void logListIsFramedAndItsFirstColumnZeroWide() {
        FilledDialog dialog(IDD_CONVPROG);
        auto* log = dialog.ControlAs<QTreeWidget>(1003);
        QVERIFY(log->frameShape() != QFrame::NoFrame);
        QVERIFY(log->frameWidth() > 0);
        log->setColumnCount(4);
        // Column 0 is set to zero width, so section 1 must begin at the viewport's left edge once
        // shown.
        log->setColumnWidth(0, 0);
        log->setColumnWidth(1, 55);
        QCOMPARE(log->columnWidth(0), 0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(log->header()->sectionViewportPosition(1), 0);
        QVERIFY(log->allColumnsShowFocus());
    }
};

QUILLON_GUI_TEST(TemplateLookTest);

#include "TemplateLookTest.moc"
