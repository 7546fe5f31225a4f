#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/FileLoader.h"
#include "app/core/AudioFileItem.h"
#include "controls/ReportCtrl.h"
#include "controls/ResizeDlg.h"

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;
class QUrl;
class CProcessing;
class CConversionState;
class CThread;

// Command ids of the main window.
constexpr int ID_ADD_FILES = 32861;
constexpr int ID_ADD_FOLDER = 32862;
constexpr int ID_QUIT = 57665;
constexpr int ID_CONVERT_ALL = 32874;
constexpr int ID_CONVERT_SELECTED = 32873;
constexpr int ID_OPTIONS = 32875;
constexpr int ID_ABOUT = 32889;
constexpr int ID_OPEN = 32780;
constexpr int ID_PROPERTIES = 32855;
constexpr int ID_RENAME = 32853;
constexpr int ID_REMOVE = 32788;
constexpr int ID_SELECT_ALL = 32823;

// Control ids.
constexpr int IDC_FILE_LIST = 1003;
constexpr int IDC_TOOLBAR = 59392;
constexpr int IDC_STATUS_BAR = 59393;

// Columns of the file list.
enum FileListColumn {
    COL_NAME = 0,
    COL_PATH,
    COL_TYPE,
    COL_SIZE,
    COL_MODIFIED,
    COL_DURATION,
    COL_FREQUENCY,
    COL_CHANNEL,
    FILE_LIST_COLUMNS
};

// The record behind a row of the file list: what the scan learned about the file, and what the
// list asks of it to sort and shade the row.
class CFileRow final : public CReportItemData {
public:
    CFileRow(const CAudioFileItem& item, std::string folder, std::string name, std::string reason)
        : m_item(item),
          m_folder(std::move(folder)),
          m_name(std::move(name)),
          m_reason(std::move(reason)) {}
    double SortValue(int column) const override;
    bool IsBad() const override { return m_item.m_error != 0; }
    std::string ToolTip() const override;
    std::string Path() const { return m_folder + m_name; }

    CAudioFileItem m_item;
    // The file as the file system names it, byte for byte: a name that is not valid UTF-8
    // (a Latin-1 name from an old archive) shows decoded in the cells, but only these bytes
    // reach the file.
    std::string m_folder;  // ends with a separator
    std::string m_name;
    std::string m_reason;  // why a bad file cannot be converted, from its scan
    // The folder the file was found under (dropped, added or named on the command line), which
    // the kept folder tree starts from; empty for a file added on its own.
    std::string m_root;
};

// Rows a conversion leaves out, with why, in list order; what the batch is told before its
// first file.
struct CLeftOutRow {
    std::string m_path;    // file-system bytes
    std::string m_reason;  // plain English
};
struct CLeftOutRows {
    std::vector<CLeftOutRow> m_rows;
    size_t Count() const { return m_rows.size(); }
};

// Profile entry of the main window's placement.
inline constexpr char MAIN_PLACEMENT_KEY[] = "{08498238-9FCE-4F3C-861C-BE77C5E25FD5}";
inline constexpr char MAIN_TITLE[] = "Quillon";
inline constexpr char LOADING_TITLE[] =
    "Loading files, this may takes up to minutes, please wait...";

// Status pane 2 without its two leading blanks: "MP3:  CBR 128 kbps; Automatic Frequency;
// Automatic Channel;". Indexes outside the tables count as their defaults.
std::string EncoderInfoText(int outputType, int lameBits, int freq, int lameChannel);
// The same, naming the bit rate mode ("VBR V2", "ABR 160 kbps"), and the algorithm quality and
// the full band when they are not the defaults.
std::string EncoderInfoText(int outputType, int lameBits, int freq, int lameChannel,
                            int bitrateMode, int vbrQuality, int lameQuality, int filters);

// The application's main window: a toolbar band, the file list and a three-pane status bar.
// It owns the list's rows and their records, the loading thread and the loading window.
class CKestoDlg : public CResizeDlg {
    Q_OBJECT

public:
    explicit CKestoDlg(QWidget* parent = nullptr);
    ~CKestoDlg() override;

    // Commands, also reachable by id.
    void OnCommand(int id) override;
    void OnAddFiles();
    // Searches a chosen folder for *.ogg files, as a dropped folder is.
    void OnAddFolder();
    // Where Add Files opens: the folder of the last files or folder added, else the Music
    // folder, else the home folder.
    QString AddFilesStartFolder() const;
    // Convert All and Convert Selected: StartConversion over every row or the selected ones.
    virtual void OnConvertAll();
    virtual void OnConvertSelected();
    // Turns the good rows (all, or the selected ones) into a batch, in list order, and runs it
    // in the progress window. Nothing happens while the list is busy or when no row qualifies.
    void StartConversion(bool selectedOnly);
    // The tasks of a conversion over every row or the selected ones, appended to batch in list
    // order; returns the rows left out and why.
    CLeftOutRows BuildTasks(bool selectedOnly, CConversionState& batch) const;
    // What the last conversion that got as far as building its tasks left out.
    const CLeftOutRows& LastLeftOut() const { return m_lastLeftOut; }
    // The options dialog and the about box; they do nothing here yet.
    virtual void OnOptions();
    virtual void OnAbout();
    void OnOpen();
    void OnProperties();
    void OnRename();
    void OnRemove();
    void OnSelectAll();

    // Adds the files as one load, as Add Files does after its dialog; with walkFolders a folder
    // is searched for *.ogg files. While a load runs, the paths wait for it to end. Relative
    // paths must have been made absolute by the caller.
    void LoadFiles(const QStringList& paths, bool walkFolders);
    // The same with the paths as the file system's bytes, which a QString may not carry (a
    // name that is not UTF-8).
    void LoadPaths(std::vector<std::string> paths, bool walkFolders);
    // True from the start of a load until its final sort.
    bool IsLoading() const { return m_loading; }
    // True while the list must not be read for a conversion: a load, a removal, a sort.
    bool IsListBusy() const;
    // The running load's Cancel: no further file is added, and the load finishes as usual.
    void CancelLoading();
    // Brings the window to the front, restoring it from minimised.
    void Activate();
    // A later start's files, as the handover carries them (app/PathText.h): the window comes
    // to the front and adds them, folders searched.
    void TakeHandedOver(const QStringList& texts);

    void UpdateStatusText();
    void UpdateSelectionText();
    void UpdateEncoderInfo();
    void RecalcLayout();

    CReportCtrl* List() const { return m_list; }
    CProcessing* LoadingWindow() const { return m_processing; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    QString PaneText(int pane) const;
    QString PaneToolTip(int pane) const;
    QAction* Action(int id) const;
    // The record behind a row, or null.
    CAudioFileItem* Record(int row) const;
    CFileRow* FileRow(int row) const;
    // The row's file as the file system names it (bytes, not the cells' text).
    std::string RowPath(int row) const;
    // The selected rows in list order.
    std::vector<int> SelectedRows() const;
    // The menu a right click opens, built anew; the caller owns it. Below the rows it offers
    // only the commands that add files.
    QMenu* CreateContextMenu(bool onRow = true);

    // Chooses the files of Add Files; the file-open dialog unless a test replaces it.
    std::function<QStringList()> m_chooseFiles;
    // Chooses the folder of Add Folder; the folder dialog unless a test replaces it.
    std::function<QString()> m_chooseFolder;
    // Ends the process after the saving steps; std::_Exit unless a test replaces it.
    std::function<void(int)> m_exitProcess;
    // Opens a file or folder with the desktop's application for it; false when none took it.
    std::function<bool(const QUrl&)> m_openUrl;
    // Shows the desktop's properties window of a file; false when the desktop has none.
    std::function<bool(const QUrl&)> m_showProperties;
    // Sees each load's job before its thread starts (tests hold the thread at a chosen file).
    std::function<void(CLoadJob&)> m_prepareLoad;

    // How long closing waits for a cancelled batch's stages still finishing before it cuts
    // their files back to whole frames and ends the process.
    uint32_t m_closeWaitMs = 5000;

    int m_busy = 0;
    int m_closing = 0;
    int m_fileCount = 0;
    double m_totalSizeMB = 0;
    double m_totalDuration = 0;

Q_SIGNALS:
    // A load has gone through its final sort; the list is free again.
    void LoadFinished();

protected:
    bool OnInitDialog() override;
    void OnSize(SizeType type, int cx, int cy) override;
    void OnCancel() override {}  // Escape closes nothing here
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The menu key and Shift+F10 in the list open the menu a right click opens.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Bars; false when one cannot be made, which ends the window's set-up.
    virtual bool CreateStatusBar();
    virtual bool CreateToolBar();
    // A message box over the window with the exact text; returns the button pressed.
    virtual QMessageBox::StandardButton ShowMessage(
        const QString& text, QMessageBox::Icon icon,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

private:
    void BuildList();
    void SetUpConfiguration();
    void OnClose();
    intptr_t OnMessage(Message& message);

    // Loading
    void StartLoad(std::vector<std::string> paths, bool walkFolders);
    void BeginLoading();
    void OnRowsArrived(CLoadBatch& batch);
    void OnLoadEnded(const CLoadEnd& end);
    void AddPendingRows();
    void FinishLoading();
    void EndLoadAfterSort();
    void AddFileRow(CLoadedFile& file);
    int IconIndex(const std::string& path, const std::string& extension);
    void DeleteRow(int row);

    void OnListSorted(int column, int ascending);
    void OnCellEdited(int row, int column, const QString& oldText);
    void OnRightClick(int row, const QPoint& globalPos);
    void OnDoubleClick(int row);
    void SetHeaderImages(int column, bool ascending);
    // The first selected row, for a command on one file; -1 when there is none (or no list yet).
    int CommandRow() const;
    bool OpenUrl(const QUrl& url);
    void RememberFolder(const QString& folder);
    // After a cancel: one message naming the MP3 files that hold only part of their source.
    void ReportPartialOutputs(CConversionState& batch);

    CReportCtrl* m_list = nullptr;
    QToolBar* m_toolBar = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_panes[3] = {nullptr, nullptr, nullptr};
    std::map<int, QAction*> m_actions;
    CImageList m_fileIcons;
    CImageList m_headerIcons;
    std::map<std::string, int> m_iconByExtension;
    QString m_renameOldName;
    CLeftOutRows m_lastLeftOut;
    // Batches whose threads had not all ended when their progress window closed.
    std::vector<std::shared_ptr<CConversionState>> m_endingBatches;
    QString m_lastFolder;  // where Add Files opens next
    int m_currentItem = -1;

    // One record per row, owned here; the list keeps only the pointer.
    std::unordered_map<const CReportItemData*, std::unique_ptr<CFileRow>> m_records;

    std::shared_ptr<CWindowPort> m_port;
    CProcessing* m_processing = nullptr;
    std::shared_ptr<CLoadJob> m_loadJob;
    std::shared_ptr<CThread> m_loaderThread;
    unsigned m_loadSerial = 0;
    int m_runningLoads = 0;  // loading threads whose end has not arrived yet
    bool m_loading = false;
    bool m_loadFailed = false;
    std::deque<CLoadedFile> m_pendingRows;
    QTimer m_rowTimer;
    std::vector<std::pair<std::vector<std::string>, bool>> m_queuedLoads;

    QTimer m_layoutTimer;   // timer 1: one more layout a second after the first placement
    QTimer m_summaryTimer;  // timer 2: the summary after a load
    bool m_firstPaint = true;
    bool m_positioned = false;
    bool m_barsCreated = false;
};
