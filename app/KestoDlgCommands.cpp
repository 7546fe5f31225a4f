// The main window's commands, its context menu, renaming and dropped files.

#include <sys/stat.h>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "app/AboutDlg.h"
#include "app/KestoDlg.h"
#include "app/OptionDlg.h"
#include "app/PathText.h"
#include "batch/FolderWalk.h"
#include "controls/ListBusy.h"
#include "platform/FileSystem.h"

namespace {

// A new name must stay a name in the row's folder: no separator, nothing that names the
// folder itself or its parent.
bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char(PATH_SEPARATOR)) && !name.contains(QChar(0));
}

bool AskFileManagerForProperties(const QUrl& url) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItemProperties"));
    call << QStringList{QString::fromLatin1(url.toEncoded())} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// A file URL that carries the path's bytes as they are: QUrl::fromLocalFile would take a
// QString, in which a name that is not UTF-8 has already lost its bytes.
QUrl FileUrl(const std::string& path) {
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"),
                             QUrl::StrictMode);
}

}  // namespace

void CKestoDlg::OnCommand(int id) {
    switch (id) {
        case ID_ADD_FILES:
            OnAddFiles();
            break;
        case ID_ADD_FOLDER:
            OnAddFolder();
            break;
        case ID_QUIT:
            close();
            break;
        case ID_CONVERT_ALL:
            OnConvertAll();
            break;
        case ID_CONVERT_SELECTED:
            OnConvertSelected();
            break;
        case ID_OPTIONS:
            OnOptions();
            break;
        case ID_ABOUT:
            OnAbout();
            break;
        case ID_OPEN:
            OnOpen();
            break;
        case ID_PROPERTIES:
            OnProperties();
            break;
        case ID_RENAME:
            OnRename();
            break;
        case ID_REMOVE:
            OnRemove();
            break;
        case ID_SELECT_ALL:
            OnSelectAll();
            break;
        default:
            CResizeDlg::OnCommand(id);
    }
}

void CKestoDlg::OnOptions() {
    // A rename left open would sit under the dialog, still taking keys.
    m_list->EndEdit(true);
    COption dlg(this);
    // Reset puts the defaults in force at once, so the status bar shows them at once too.
    dlg.m_updateEncoderInfo = [this] { UpdateEncoderInfo(); };
    // The name pattern's preview shows the first selected file's name.
    if (const CFileRow* row = FileRow(CommandRow())) {
        dlg.m_previewSource = row->Path();
        dlg.m_previewRoot = row->m_root;
    }
    dlg.exec();
    UpdateEncoderInfo();
}

void CKestoDlg::OnAbout() {
    m_list->EndEdit(true);
    CAboutDlg dlg(this);
    dlg.exec();
}

int CKestoDlg::CommandRow() const {
    return m_barsCreated ? m_list->GetNextItem(RC_ITEM_SELECTED, -1) : -1;
}

bool CKestoDlg::OpenUrl(const QUrl& url) {
    return m_openUrl ? m_openUrl(url) : QDesktopServices::openUrl(url);
}

void CKestoDlg::OnOpen() {
    const int row = CommandRow();
    if (row < 0)
        return;
    const std::string path = RowPath(row);
    if (PathFileExists(path)) {
        if (!OpenUrl(FileUrl(path)))
            ShowMessage(
                QStringLiteral(
                    "There is no application associated with the given file name extension."),
                QMessageBox::Warning);
        return;
    }
    if (ShowMessage(QStringLiteral("File NOT Found!  Remove It from the List?"),
                    QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The list may have changed while the question was up.
    if (m_loading || RowPath(row) != path)
        return;
    m_busy = 1;
    DeleteRow(row);
    UpdateStatusText();
    m_busy = 0;
}

void CKestoDlg::OnProperties() {
    const int row = CommandRow();
    if (row < 0)
        return;
    const CFileRow* fileRow = FileRow(row);
    if (!fileRow)
        return;
    const QUrl url = FileUrl(fileRow->Path());
    const bool shown = m_showProperties ? m_showProperties(url) : AskFileManagerForProperties(url);
    if (!shown) {
        // Without a file manager that shows properties, the folder is the next best thing.
        OpenUrl(FileUrl(fileRow->m_folder));
    }
}

void CKestoDlg::OnRename() {
    const int row = CommandRow();
    if (row < 0)
        return;
    m_renameOldName = m_list->GetItemText(row, COL_NAME);
    m_list->StartEdit(row, COL_NAME);
}

// The list reports the text the cell held when the edit began, also for an edit opened by a
// click, so the file moved is always the one the row showed.
void CKestoDlg::OnCellEdited(int row, int column, const QString& oldText) {
    if (column != COL_NAME)
        return;
    m_renameOldName = oldText;
    CFileRow* fileRow = FileRow(row);
    const QString newName = m_list->GetItemText(row, COL_NAME);
    // The file is the one the record names; the cell holds only its decoded name.
    const std::string newBytes = QFile::encodeName(newName).toStdString();
    const bool renamed = fileRow && IsPlainFileName(newName) &&
                         MoveFileNoReplace(fileRow->Path(), fileRow->m_folder + newBytes);
    if (renamed) {
        fileRow->m_name = newBytes;
    } else {
        // The old name goes back before the box opens: a load ending meanwhile may sort the
        // rows, and row would then name another one.
        m_list->SetItemText(row, COL_NAME, m_renameOldName);
        ShowMessage(QStringLiteral("Fail to Rename File!"), QMessageBox::NoIcon);
    }
}

QMenu* CKestoDlg::CreateContextMenu(bool onRow) {
    auto* menu = new QMenu(this);
    if (onRow) {
        QAction* convert = Action(ID_CONVERT_SELECTED);
        // A menu measures its items in their own font but draws the default one bold; in the
        // bold font it is measured as drawn and keeps its whole text.
        QFont bold = convert->font();
        bold.setBold(true);
        convert->setFont(bold);
        menu->addAction(convert);
        menu->setDefaultAction(convert);
        menu->addSeparator();
        menu->addAction(Action(ID_OPEN));
        menu->addAction(Action(ID_PROPERTIES));
        menu->addSeparator();
        menu->addAction(Action(ID_RENAME));
        menu->addAction(Action(ID_REMOVE));
        menu->addAction(Action(ID_SELECT_ALL));
        menu->addSeparator();
    }
    menu->addAction(Action(ID_ADD_FILES));
    menu->addAction(Action(ID_ADD_FOLDER));
    return menu;
}

void CKestoDlg::OnRightClick(int row, const QPoint& globalPos) {
    QMenu* menu = CreateContextMenu(row >= 0);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void CKestoDlg::contextMenuEvent(QContextMenuEvent* event) {
    // A right click has opened its menu already, on the press.
    if (event->reason() != QContextMenuEvent::Keyboard || !m_list || !m_list->hasFocus()) {
        CResizeDlg::contextMenuEvent(event);
        return;
    }
    const int row = m_list->currentIndex().isValid() &&
                            m_list->selectionModel()->isRowSelected(m_list->currentIndex().row())
                        ? m_list->currentIndex().row()
                        : CommandRow();
    const QRect cell = row >= 0 ? m_list->visualRect(m_list->model()->index(row, COL_NAME))
                                : QRect(QPoint(0, 0), QSize(1, 1));
    OnRightClick(row, m_list->viewport()->mapToGlobal(cell.center()));
    event->accept();
}

void CKestoDlg::OnDoubleClick(int) {
    if (m_list->GetNextItem(RC_ITEM_SELECTED, -1) >= 0)
        OnConvertSelected();
}

void CKestoDlg::OnListSorted(int column, int ascending) {
    SetHeaderImages(column, ascending != 0);
}

void CKestoDlg::SetHeaderImages(int column, bool ascending) {
    for (int c = 0; c < m_list->GetColumnCount(); ++c)
        m_list->SetHeaderImage(c, 0, false);
    m_list->SetHeaderImage(column, ascending ? 1 : 2, false);
}

void CKestoDlg::Activate() {
    if (windowState() & Qt::WindowMinimized)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    // The last window this one opened (a dialog) comes to the front with it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
        modal->raise();
        modal->activateWindow();
    }
}

namespace {

// The local paths a drop carries, when at least one is a source file (by its name) or a
// folder; else none, and the drop is refused.
// The dropped local paths as the file system's bytes (toLocalFile() would lose a name that is
// not UTF-8); empty when the drop holds neither a source file nor a folder.
std::vector<std::string> DroppedPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    bool usable = false;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        std::string path = UrlToPath(url);
        struct stat st {};
        const bool isDir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        usable = usable || isDir || HasSourceExtension(path);
        paths.push_back(std::move(path));
    }
    if (!usable)
        paths.clear();
    return paths;
}

}  // namespace

bool CKestoDlg::eventFilter(QObject* watched, QEvent* event) {
    if (m_list && watched == m_list->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                // Refused drops show so under the pointer, before the button is let go.
                auto* drag = static_cast<QDropEvent*>(event);
                if (!m_closing && !DroppedPaths(drag->mimeData()).empty())
                    drag->acceptProposedAction();
                else
                    drag->ignore();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                std::vector<std::string> paths = DroppedPaths(drop->mimeData());
                if (m_closing || paths.empty()) {
                    drop->ignore();
                    return true;
                }
                drop->acceptProposedAction();
                LoadPaths(std::move(paths), true);
                return true;
            }
            default:
                break;
        }
    }
    return CResizeDlg::eventFilter(watched, event);
}
