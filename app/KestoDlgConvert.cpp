// Starting a conversion: the list's good rows become a batch for the progress window.
#include <QFile>

#include "app/ConvProg.h"
#include "app/KestoDlg.h"
#include "app/core/Settings.h"
#include "app/core/TaskBuilder.h"
#include "engine/ConversionTask.h"
#include "platform/FileSystem.h"
#include "platform/TextFormat.h"
#include "platform/Thread.h"

void CKestoDlg::OnConvertAll() {
    StartConversion(false);
}

void CKestoDlg::OnConvertSelected() {
    StartConversion(true);
}

CLeftOutRows CKestoDlg::BuildTasks(bool selectedOnly, CConversionState& batch) const {
    CLeftOutRows leftOut;
    const CTaskSettings settings = CurrentTaskSettings();
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        if (selectedOnly && !(m_list->GetItemStates(row) & RC_ITEM_SELECTED))
            continue;
        const CFileRow* fileRow = FileRow(row);
        if (!fileRow)
            continue;
        // A bad row is never converted, not even when selected. The task takes the record's
        // bytes: the cells show a name that is not UTF-8 only approximately.
        if (!AppendConversionTask(batch, fileRow->m_folder, fileRow->m_name, fileRow->m_item,
                                  settings, fileRow->m_root))
            leftOut.m_rows.push_back(CLeftOutRow{fileRow->Path(), fileRow->m_reason.empty()
                                                                      ? "cannot be converted"
                                                                      : fileRow->m_reason});
    }
    return leftOut;
}

void CKestoDlg::StartConversion(bool selectedOnly) {
    // A rename left open would sit under the progress window, still taking keys.
    if (m_list)
        m_list->EndEdit(true);
    // A load, a removal or a sort may be changing rows right now.
    if (!m_list || IsListBusy())
        return;
    // Nothing to start is said, not met with silence.
    if (!selectedOnly && m_list->GetItemCount() == 0) {
        ShowMessage(QStringLiteral("There are no files to convert. Add Ogg Vorbis files first."),
                    QMessageBox::Information);
        return;
    }
    if (selectedOnly && m_list->GetNextItem(RC_ITEM_SELECTED, -1) < 0) {
        ShowMessage(QStringLiteral("No file is selected. Select the files to convert first."),
                    QMessageBox::Information);
        return;
    }

    CConvProg progress(QString::fromStdString(g_outputFolder), this);
    progress.m_state->m_batchSamplesTotal = 0;
    // The worker checks each task's folder again and reports a failure there.
    if (!PathFileExists(g_outputFolder))
        CreateDirectoryTree(g_outputFolder);

    m_lastLeftOut = BuildTasks(selectedOnly, *progress.m_state);
    if (progress.m_state->m_tasks.empty()) {
        // The reason is each row's own; the box says where to find it.
        ShowMessage(
            (selectedOnly ? QStringLiteral("None of the selected files can be converted.")
                          : QStringLiteral("None of the files in the list can be converted.")) +
                QStringLiteral("\nPoint at a red row to see why."),
            QMessageBox::Information);
        return;
    }
    // Rows left out are named before the first file, so the log accounts for every row asked for.
    if (m_lastLeftOut.Count() > 0) {
        progress.m_openingLines.emplace_back(
            QStringLiteral("%1 file(s) left out: they cannot be converted.")
                .arg(m_lastLeftOut.Count()),
            LOG_INFO);
        for (const CLeftOutRow& row : m_lastLeftOut.m_rows)
            progress.m_openingLines.emplace_back(
                QStringLiteral("Left out: %1: %2")
                    .arg(QFile::decodeName(QByteArray::fromStdString(row.m_path)),
                         QString::fromStdString(row.m_reason)),
                LOG_INFO);
    }
    ApplyBatchSettings(*progress.m_state);
    progress.exec();
    // The log that named them closed with the window.
    if (progress.IsAborting())
        ReportPartialOutputs(*progress.m_state);
    // A cancelled batch's stage may still be finishing its file; closing waits for it.
    const auto ended = [](const std::shared_ptr<CConversionState>& batch) {
        const std::shared_ptr<CThread> worker = batch->m_workerThread.Get();
        return (!worker || worker->HasEnded()) && batch->RunningStageThreads().empty();
    };
    std::erase_if(m_endingBatches, ended);
    if (!ended(progress.m_state))
        m_endingBatches.push_back(progress.m_state);
}

void CKestoDlg::ReportPartialOutputs(CConversionState& batch) {
    const std::vector<CPartialOutput> partial = batch.PartialOutputs();
    if (partial.empty())
        return;
    QString text = partial.size() == 1
                       ? QStringLiteral(
                             "Converting was cancelled. This MP3 file holds only part "
                             "of its source:\n")
                       : QStringLiteral(
                             "Converting was cancelled. These MP3 files hold only part "
                             "of their source:\n");
    for (const CPartialOutput& output : partial) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(output.m_path));
        const QString held = QString::fromStdString(FormatPlayTime(output.m_heldSeconds));
        const QString whole = QString::fromStdString(FormatPlayTime(output.m_sourceSeconds));
        text += output.m_stillWritten
                    ? QStringLiteral("\n%1: still being written, the first %2 of %3 so far")
                          .arg(path, held, whole)
                    : QStringLiteral("\n%1: the first %2 of %3").arg(path, held, whole);
    }
    ShowMessage(text, QMessageBox::Warning);
}
