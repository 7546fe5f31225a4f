/*
 * Builds and runs the main window: the constructor wires the message port, the timers and the exit
 * hook, and OnInitDialog then loads the configuration, makes the bars, builds the list, starts the
 * engine and fills the encoder pane, in that order. RecalcLayout places the toolbar, the list and
 * the status bar by hand, and is called again on size changes, on the first show and once more a
 * second after the first move. The loading thread's messages come back through the port to
 * OnMessage. Closing saves settings and placement, waits for unfinished batches and ends the
 * process through m_exitProcess.
 */
#include "app/KestoDlg.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

#include "app/Icons.h"
#include "app/Processing.h"
#include "app/core/ListTexts.h"
#include "app/core/Settings.h"
#include "batch/BatchEnd.h"
#include "app/core/TaskBuilder.h"
#include "controls/ListBusy.h"
#include "controls/UiMessageQueue.h"
#include "engine/ConversionTask.h"
#include "engine/Engine.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"

namespace {

// One column's header text, its alignment and the default width handed to DefaultColumnWidth when
// no stored layout exists.
struct ColumnSpec {
    const char* title;
    int format;
    int width;
};

// Indexed by FileListColumn, so its entries must stay in the enum's order.
const ColumnSpec kColumns[FILE_LIST_COLUMNS] = {
    {"Name", LVCFMT_LEFT, 150},           {"Path", LVCFMT_LEFT, 150},
    {"Type", LVCFMT_RIGHT, 65},           {"Size(MB)", LVCFMT_RIGHT, 85},
    {"Last Modified", LVCFMT_RIGHT, 120}, {"Duration", LVCFMT_RIGHT, 88},
    {"Frequency", LVCFMT_RIGHT, 96},      {"Channel", LVCFMT_RIGHT, 88},
};

// Also the smallest width of any status pane and the smallest height of the status bar.
constexpr int STATUS_BAR_HEIGHT = 25;
// Delay of the one extra RecalcLayout after the first move while the window is visible.
constexpr int LAYOUT_TIMER_MS = 1000;

// The window is built as a dialog, but it is the application's main window and is announced
// as one to screen readers.
QAccessibleInterface* MainWindowAccessible(const QString& className, QObject* object) {
    // Every other class gets null, which leaves it to the other installed factories or Qt's own.
    if (className == QLatin1String("CKestoDlg") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// Only IDC_FILE_LIST is made as a CReportCtrl; the factory returns null for every other control
// id.
DialogBuildOptions MainBuildOptions() {
    DialogBuildOptions options;
    options.factory = [](const DlgControl& control, QWidget* parent) -> QWidget* {
        if (control.id == IDC_FILE_LIST)
            return new CReportCtrl(parent);
        return nullptr;
    };
    return options;
}

}  // namespace

// Fills in the default bit rate mode, VBR quality, algorithm quality and filters.
std::string EncoderInfoText(int outputType, int lameBits, int freq, int lameChannel) {
    return EncoderInfoText(outputType, lameBits, freq, lameChannel, DEFAULT_BITRATE_MODE,
                           DEFAULT_VBR_QUALITY_SETTING, DEFAULT_LAME_QUALITY, DEFAULT_FILTERS);
}

std::string EncoderInfoText(int outputType, int lameBits, int freq, int lameChannel,
                            int bitrateMode, int vbrQuality, int lameQuality, int filters) {
    // Both indexes are clamped before they reach g_bitrateTable and g_freqTable; lameBits -1 or
    // BITRATE_COUNT becomes DEFAULT_LAME_BITS.
    if (lameBits < 0 || lameBits >= BITRATE_COUNT)
        lameBits = DEFAULT_LAME_BITS;
    if (freq < 0 || freq >= FREQ_COUNT)
        freq = DEFAULT_FREQ;
    // Only output type 2 gets the "MP3:  " prefix.
    std::string text = outputType == 2 ? "MP3:  " : "";
    char buffer[96];
    // Mode 1 names the VBR quality, itself reset to the default outside 0..9; mode 2 prints ABR
    // and any other mode CBR, both with the table rate padded to three places, so 128 gives "CBR
    // 128 kbps;".
    if (bitrateMode == 1)
        std::snprintf(buffer, sizeof buffer, "VBR V%d;",
                      vbrQuality >= 0 && vbrQuality <= 9 ? vbrQuality
                                                         : DEFAULT_VBR_QUALITY_SETTING);
    else
        std::snprintf(buffer, sizeof buffer, "%s %3d kbps;", bitrateMode == 2 ? "ABR" : "CBR",
                      g_bitrateTable[lameBits]);
    text += buffer;
    // Frequency index 0 means automatic; any other index prints the table value in five places,
    // such as "44100 Hz;".
    if (freq == 0)
        std::snprintf(buffer, sizeof buffer, " Automatic Frequency;");
    else
        std::snprintf(buffer, sizeof buffer, " %5u Hz;", g_freqTable[freq]);
    text += buffer;
    // Channel values other than 0, 1 and 2 add nothing.
    switch (lameChannel) {
        case 0:
            text += " Automatic Channel;";
            break;
        case 1:
            text += " Mono;";
            break;
        case 2:
            text += " Stereo;";
            break;
        default:
            break;
    }
    // Only the qualities 5 and 2 are named; any other value adds nothing.
    if (lameQuality == 5)
        text += " Standard Quality;";
    else if (lameQuality == 2)
        text += " Best Quality;";
    if (filters == FILTERS_FULL_BAND)
        text += " Full Band;";
    return text;
}

CKestoDlg::CKestoDlg(QWidget* parent) : CResizeDlg(IDD_MAIN, parent, MainBuildOptions()) {
    // The static initialiser installs the accessibility factory once per process, however many
    // windows are made.
    static const bool accessibleFactory = [] {
        QAccessible::installFactory(MainWindowAccessible);
        return true;
    }();
    (void)accessibleFactory;
    // m_list stays null when the dialog holds no such control, which is why it is checked here and
    // in the destructor.
    m_list = ControlAs<CReportCtrl>(IDC_FILE_LIST);
    if (m_list)
        m_list->setAccessibleName(QStringLiteral("Files"));
    // Messages posted through the port reach OnMessage; the port outlives nothing here, as the
    // destructor closes it.
    m_port = CWindowPort::Create(UiMessageQueue(),
                                 [this](Message& message) { return OnMessage(message); });
    // A zero interval makes AddPendingRows run on every pass of the event loop until the timer is
    // stopped.
    m_rowTimer.setInterval(0);
    connect(&m_rowTimer, &QTimer::timeout, this, &CKestoDlg::AddPendingRows);
    m_layoutTimer.setSingleShot(true);
    connect(&m_layoutTimer, &QTimer::timeout, this, &CKestoDlg::RecalcLayout);
    m_summaryTimer.setSingleShot(true);
    // Writes pane 0 from the running totals; repaint paints the bar at once instead of at the next
    // paint event.
    connect(&m_summaryTimer, &QTimer::timeout, this, [this] {
        const QString summary =
            QString::fromStdString(SummaryText(m_fileCount, m_totalSizeMB, m_totalDuration));
        m_panes[0]->setText(summary);
        m_panes[0]->setToolTip(summary);
        m_statusBar->repaint();
    });
    // std::_Exit skips buffered output, destructors and exit handlers, so the streams are flushed
    // first.
    m_exitProcess = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    setWindowTitle(QString::fromLatin1(MAIN_TITLE));
}

CKestoDlg::~CKestoDlg() {
    // A load still running finishes on its own; its messages are dropped from here on.
    if (m_loadJob)
        m_loadJob->RequestStop();
    // A load cancelled by closing never reaches the final sort that frees the list.
    if (m_loading)
        g_listBusy.store(0);
    // After Close no posted message reaches OnMessage, which would touch a window being destroyed.
    m_port->Close();
    // The image lists die with this object, before the base class takes the list down.
    if (m_list) {
        // m_fileIcons and m_headerIcons are members of this object, so the list must stop pointing
        // at them first.
        m_list->SetImageList(nullptr);
        m_list->SetHeaderImageList(nullptr);
    }
}

bool CKestoDlg::OnInitDialog() {
    CResizeDlg::OnInitDialog();

    const QIcon appIcon = ResourceIcon(IDI_APPLICATION_ICON);
    if (!appIcon.isNull())
        setWindowIcon(appIcon);

    // The loading window's Cancel button ends the running load the same way closing does.
    m_processing = new CProcessing(this);
    m_processing->m_onCancel = [this] { CancelLoading(); };
    HideSizeGrip();
    // OnClose returns at once while m_closing is set, so it is cleared before any close can
    // arrive.
    m_closing = 0;

    // Settings are loaded before the bars so that UpdateEncoderInfo at the end shows the loaded
    // values.
    SetUpConfiguration();

    // A failed bar leaves m_barsCreated false, so the list is not built and RecalcLayout does
    // nothing.
    if (!CreateStatusBar()) {
        ShowMessage(QStringLiteral("Failed to create status bar!"), QMessageBox::NoIcon);
        return true;
    }
    if (!CreateToolBar()) {
        ShowMessage(QStringLiteral("Failed to create toolbar!"), QMessageBox::NoIcon);
        return true;
    }
    m_barsCreated = true;
    BuildList();

    InitializeEngine();
    UpdateEncoderInfo();
    return true;
}

// The configuration folder is created when missing; a failure is reported and start-up carries on.
void CKestoDlg::SetUpConfiguration() {
    g_outputFolder = DefaultOutputFolder();
    g_configFolder = DefaultConfigFolder();
    if (!IsDirectory(g_configFolder) && !CreateDirectoryTree(g_configFolder)) {
        ShowMessage(QStringLiteral("Fail to create folder %1 !!")
                        .arg(QString::fromStdString(g_configFolder)),
                    QMessageBox::NoIcon);
    }
    const std::string configFile = ConfigFilePath();
    // O_EXCL makes the open fail rather than truncate a file that appeared in the meantime.
    if (PathFileExists(configFile)) {
        LoadSettings();
    } else {
        // An empty file marks the first start; the defaults stay in force. When it cannot be
        // made the window still works: the settings are written, or reported, on closing.
        const int fd = ::open(configFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

// Pane 0 carries the load summary, pane 1 the selection and pane 2 the encoder settings; only pane
// 2 has stretch factor 1 and takes the width the fixed panes leave.
bool CKestoDlg::CreateStatusBar() {
    m_statusBar = new QStatusBar(this);
    SetControlId(m_statusBar, IDC_STATUS_BAR);
    m_statusBar->setSizeGripEnabled(true);
    for (int i = 0; i < 3; ++i) {
        m_panes[i] = new QLabel(m_statusBar);
        m_panes[i]->setTextFormat(Qt::PlainText);
        m_panes[i]->setMinimumWidth(STATUS_BAR_HEIGHT);
        m_statusBar->addWidget(m_panes[i], i == 2 ? 1 : 0);
    }
    m_panes[0]->setText(QStringLiteral("No file"));
    m_panes[0]->setToolTip(QStringLiteral("No file"));
    m_panes[1]->setText(QStringLiteral(" No file selected"));
    m_panes[1]->setToolTip(QStringLiteral("No file selected"));
    return true;
}

bool CKestoDlg::CreateToolBar() {
    m_toolBar = new QToolBar(this);
    SetControlId(m_toolBar, IDC_TOOLBAR);
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(48, 48));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    struct Command {
        int id;
        const char* text;
        QKeySequence key;
        int icon;
        const char* tip;
    };
    // Every command becomes an action of the window itself, so with Qt::WindowShortcut its key
    // works whenever the window is active, toolbar button or not.
    const Command commands[] = {
        {ID_ADD_FILES, "&Add Files", QKeySequence(Qt::Key_F6), IDI_ADD_FILES,
         "Add audio files to the current file list"},
        {ID_ADD_FOLDER, "Add Fol&der\u2026", QKeySequence(Qt::SHIFT | Qt::Key_F6), 0,
         "Add the Ogg files of a folder and its subfolders"},
        {ID_CONVERT_ALL, "&Convert All", QKeySequence(Qt::Key_F3), IDI_CONVERT,
         "Convert the files in the list"},
        {ID_OPTIONS, "&Options", QKeySequence(Qt::CTRL | Qt::Key_O), IDI_OPTIONS,
         "Open the option dialog"},
        {ID_ABOUT, "A&bout", QKeySequence(), IDI_ABOUT, "About Quillon"},
        {ID_CONVERT_SELECTED, "&Convert Selected", QKeySequence(Qt::SHIFT | Qt::Key_F3), 0, ""},
        {ID_OPEN, "&Open", QKeySequence(), 0, ""},
        {ID_PROPERTIES, "&Properties", QKeySequence(), 0, ""},
        {ID_RENAME, "&Rename", QKeySequence(Qt::Key_F2), 0, ""},
        {ID_REMOVE, "Re&move from List", QKeySequence(Qt::Key_Delete), 0, ""},
        {ID_SELECT_ALL, "&Select All", QKeySequence(Qt::CTRL | Qt::Key_A), 0, ""},
        {ID_QUIT, "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), 0, ""},
    };
    for (const Command& c : commands) {
        auto* action = new QAction(QString::fromUtf8(c.text), this);
        action->setShortcut(c.key);
        action->setShortcutContext(Qt::WindowShortcut);
        if (c.icon != 0)
            action->setIcon(ResourceIcon(c.icon));
        if (c.tip[0] != '\0') {
            const QString tip = QString::fromUtf8(c.tip);
            // The hint names the key that does the same.
            action->setToolTip(
                c.key.isEmpty()
                    ? tip
                    : QStringLiteral("%1 (%2)").arg(tip, c.key.toString(QKeySequence::NativeText)));
            action->setStatusTip(tip);
        }
        // The id is copied into the lambda; OnCommand dispatches on it.
        const int id = c.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        addAction(action);
        // Action() looks actions up here, so every id in the table can be reached by tests and
        // menus.
        m_actions[id] = action;
    }
    // Only these four commands get toolbar buttons.
    for (int id : {ID_ADD_FILES, ID_CONVERT_ALL, ID_OPTIONS, ID_ABOUT})
        m_toolBar->addAction(m_actions[id]);
    // Add Files' button also offers Add Folder, on its arrow.
    if (auto* addButton =
            qobject_cast<QToolButton*>(m_toolBar->widgetForAction(m_actions[ID_ADD_FILES]))) {
        auto* addMenu = new QMenu(addButton);
        addMenu->addAction(m_actions[ID_ADD_FILES]);
        addMenu->addAction(m_actions[ID_ADD_FOLDER]);
        addButton->setMenu(addMenu);
        // The main part of the button still triggers Add Files; only the arrow opens the menu.
        addButton->setPopupMode(QToolButton::MenuButtonPopup);
    }
    return true;
}

void CKestoDlg::BuildList() {
    // Cleared here so selection changes update pane 1 from the start.
    m_busy = 0;
    AddAnchor(IDC_FILE_LIST, ANCHOR_FIXED, ANCHOR_STRETCH, ANCHOR_FIXED, ANCHOR_STRETCH);
    AddAnchor(IDC_STATUS_BAR, ANCHOR_FIXED, ANCHOR_STRETCH, ANCHOR_MOVE, ANCHOR_MOVE);

    m_list->SetExtendedStyle(0x10430);
    m_list->ApplyExplorerTheme();

    // A stored layout holds one entry per column index; its visibility is applied only after all
    // columns exist.
    const auto layout = CReportCtrl::ReadColumnLayout(FILE_LIST_COLUMNS);
    for (int c = 0; c < FILE_LIST_COLUMNS; ++c) {
        const QString title = QString::fromLatin1(kColumns[c].title);
        // Defaults follow the desktop's font; a stored width is the user's own.
        const int width = layout ? (*layout)[static_cast<size_t>(c)].width
                                 : m_list->DefaultColumnWidth(title, kColumns[c].width);
        m_list->InsertColumn(c, title, kColumns[c].format, width);
    }
    if (layout)
        m_list->ApplyColumnVisibility(*layout);

    m_list->SetImageList(&m_fileIcons);
    for (int id : {IDI_SORT_NONE, IDI_SORT_ASCENDING, IDI_SORT_DESCENDING})
        m_headerIcons.Add(ResourceIcon(id));
    m_list->SetHeaderImageList(&m_headerIcons);
    m_list->SetSortable(true);
    // Long names and paths are what a wider window should show more of.
    m_list->SetFillColumns({COL_NAME, COL_PATH});
    m_list->SetRecordSortColumns({COL_SIZE, COL_FREQUENCY, COL_CHANNEL});
    // Rows equal on every key still come out in one order: by name, then by folder.
    m_list->SetTieBreakColumns({COL_NAME, COL_PATH});
    // The stored sort keys are read before the header marks are set from the first key.
    m_list->ReadSortKeys();
    // The marks show the order the next load will be sorted in.
    if (!m_list->GetSortKeys().empty())
        SetHeaderImages(m_list->GetSortKeys().front().column,
                        m_list->GetSortKeys().front().ascending != 0);

    m_list->EnableEdit(true);
    m_list->AddEditableColumn(COL_NAME);
    m_list->ShowHints(true);
    // Rows are added at the end while a load runs; a sort would move them under its feet.
    m_list->SetClickSortGuard([this] { return !m_loading; });

    connect(m_list, &CReportCtrl::ListSorted, this, &CKestoDlg::OnListSorted);
    connect(m_list, &CReportCtrl::CellEdited, this, &CKestoDlg::OnCellEdited);
    connect(m_list, &CReportCtrl::RightClicked, this, &CKestoDlg::OnRightClick);
    connect(m_list, &CReportCtrl::DoubleClicked, this, &CKestoDlg::OnDoubleClick);
    // Pane 1 is left alone while the window or the shared list is busy, so a load or removal does
    // not recount the selection per row.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_busy && !g_listBusy.load())
            UpdateSelectionText();
    });
    // Drops land on the viewport and are handled in eventFilter.
    m_list->viewport()->setAcceptDrops(true);
    m_list->viewport()->installEventFilter(this);

    m_totalDuration = 0.0;
    m_totalSizeMB = 0.0;
    m_loaderThread.reset();
    m_fileCount = 0;

    // The layout is computed once before the placement is restored.
    RecalcLayout();

    bool restored = false;
    // A restore that throws falls back to Apply and counts as restored; only a plain false
    // maximises the window, as on the first start.
    try {
        restored = m_placementStore.Restore(this, QString::fromLatin1(MAIN_PLACEMENT_KEY),
                                            QStringLiteral("Position"));
    } catch (...) {
        m_placementStore.Apply(this);
        restored = true;
    }
    if (!restored)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CKestoDlg::RecalcLayout() {
    // Before both bars exist m_toolBar and m_statusBar are null.
    if (!m_barsCreated)
        return;
    const int w = width();
    const int h = height();
    const int toolHeight = m_toolBar->sizeHint().height();
    m_toolBar->setGeometry(0, 0, w, toolHeight);
    m_toolBar->update();

    const int statusHeight = std::max(STATUS_BAR_HEIGHT, m_statusBar->sizeHint().height());
    m_statusBar->setGeometry(0, h - statusHeight, w, statusHeight);
    // Panes end at a quarter and at half of the bar; the last one takes the rest.
    const int first = static_cast<int>(w * 0.25);
    const int second = static_cast<int>(w * 0.5);
    const int spacing = m_statusBar->layout() ? m_statusBar->layout()->spacing() : 0;
    m_panes[0]->setFixedWidth(std::max(STATUS_BAR_HEIGHT, first - spacing));
    m_panes[1]->setFixedWidth(std::max(STATUS_BAR_HEIGHT, second - first - spacing));

    // The list fills the band between the bars, whatever height the desktop's font and
    // icons give the toolbar.
    const int margin = std::max(0, m_list->x());
    m_list->setGeometry(margin, toolHeight, std::max(0, w - 2 * margin),
                        std::max(0, h - statusHeight - toolHeight));
    AddAnchor(IDC_FILE_LIST, ANCHOR_FIXED, ANCHOR_STRETCH, ANCHOR_FIXED, ANCHOR_STRETCH);
    AddAnchor(IDC_STATUS_BAR, ANCHOR_FIXED, ANCHOR_STRETCH, ANCHOR_MOVE, ANCHOR_MOVE);
    m_statusBar->update();
    m_list->update();
}

void CKestoDlg::OnSize(SizeType type, int cx, int cy) {
    CResizeDlg::OnSize(type, cx, cy);
    // The status bar carries the grip; the dialog's own stays hidden.
    HideSizeGrip();
    // A minimised window has no useful size to lay out.
    if (type != SIZE_MINIMIZED)
        RecalcLayout();
}

void CKestoDlg::showEvent(QShowEvent* event) {
    CResizeDlg::showEvent(event);
    // The first show lays out once more, with the bars' real size hints.
    if (m_firstPaint) {
        m_firstPaint = false;
        RecalcLayout();
    }
}

void CKestoDlg::moveEvent(QMoveEvent* event) {
    CResizeDlg::moveEvent(event);
    // Only the first move of a visible window starts the single-shot timer, giving exactly one
    // later RecalcLayout.
    if (!m_positioned && isVisible()) {
        m_positioned = true;
        m_layoutTimer.start(LAYOUT_TIMER_MS);
    }
}

void CKestoDlg::UpdateEncoderInfo() {
    // Called from OnInitDialog before this point can be reached without bars, so it skips
    // silently.
    if (!m_statusBar)
        return;
    const QString text =
        QStringLiteral("  ") +
        QString::fromStdString(EncoderInfoText(g_outputType, g_lameBits, g_freq, g_lameChannel,
                                               g_bitrateMode, g_vbrQuality, g_lameQuality,
                                               g_filters) +
                               OutputRulesText(g_keepFolders != 0, g_namePattern, g_ifExists));
    m_panes[2]->setText(text);
    m_panes[2]->setToolTip(text);
}

QString CKestoDlg::PaneText(int pane) const {
    // Out-of-range panes and panes not yet made give an empty string.
    return pane >= 0 && pane < 3 && m_panes[pane] ? m_panes[pane]->text() : QString();
}

QString CKestoDlg::PaneToolTip(int pane) const {
    return pane >= 0 && pane < 3 && m_panes[pane] ? m_panes[pane]->toolTip() : QString();
}

QAction* CKestoDlg::Action(int id) const {
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CKestoDlg::keyPressEvent(QKeyEvent* event) {
    // Neither key closes or confirms anything in this window.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            CResizeDlg::keyPressEvent(event);
    }
}

void CKestoDlg::closeEvent(QCloseEvent* event) {
    // The event is ignored so Qt never closes the window itself; OnClose ends it through done and
    // m_exitProcess.
    event->ignore();
    // Closing cancels a load and does not wait for it: the loading thread only reads, and
    // nothing it has yet to deliver is needed to save the settings and the layout.
    if (m_loading) {
        // Queued loads are dropped so no new load starts after the cancel.
        m_queuedLoads.clear();
        CancelLoading();
        m_processing->EndLoad();
    }
    OnClose();
}

void CKestoDlg::OnClose() {
    // Guards against a second close arriving while the first is still saving or waiting.
    if (m_closing)
        return;
    // m_busy stops selection updates during the shutdown.
    m_busy = 1;
    m_closing = 1;
    // The sample rings live until the process ends; nothing may use them after this point,
    // and ending the process releases them.
    SaveSettings();
    if (m_barsCreated) {
        m_placementStore.Save(this, QString::fromLatin1(MAIN_PLACEMENT_KEY),
                              QStringLiteral("Position"));
        m_list->WriteProfile();
    }
    done(QDialog::Accepted);
    // A stage still finishing after a cancel ends first, or its file is cut back to its last
    // whole frame: the process never ends in the middle of an MP3 file.
    if (!m_endingBatches.empty()) {
        // Lets the hidden window disappear before the wait, without taking user input.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);  // the window goes
        SettleBatchThreads(m_endingBatches, m_closeWaitMs);
    }
    // A window closed by the user is a normal end.
    m_exitProcess(0);
}

QMessageBox::StandardButton CKestoDlg::ShowMessage(const QString& text, QMessageBox::Icon icon,
                                                   QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromLatin1(MAIN_TITLE), text, buttons, this);
    // The box is modal over the window; exec's result is returned as the pressed button.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

intptr_t CKestoDlg::OnMessage(Message& message) {
    switch (message.id) {
        case WM_LIST_ADD_ROW:
            // any_cast of a pointer yields null for a payload of another type, so such a message
            // is dropped.
            if (auto* batch = std::any_cast<CLoadBatch>(&message.payload))
                OnRowsArrived(*batch);
            return 0;
        case WM_LIST_LOAD_DONE:
            if (auto* end = std::any_cast<CLoadEnd>(&message.payload))
                OnLoadEnded(*end);
            return 0;
        default:
            return 0;
    }
}
