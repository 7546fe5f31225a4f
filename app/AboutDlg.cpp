#include "app/AboutDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>

#include <algorithm>

#include "app/Icons.h"
#include "controls/HyperLink.h"

namespace {

DialogBuildOptions AboutOptions() {
    DialogBuildOptions options;
    options.factory = [](const DlgControl& control, QWidget* parent) -> QWidget* {
        if (control.id != IDC_HOMEPAGE) {
            return nullptr;
        }
        auto* link = new CHyperLink(parent);
        link->setText(QString::fromUtf8(control.text));
        return link;
    };
    options.icon = ResourceIcon;
    return options;
}

}  // namespace

QString HomepageTarget() {
    const QString homepage = QStringLiteral(QUILLON_HOMEPAGE_URL);
    if (!homepage.isEmpty()) {
        return homepage;
    }
    // Installed: the documentation folder beside the program's prefix; run from the build
    // folder: the source tree it was built from.
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString candidates[] = {
        bin.absoluteFilePath(QStringLiteral("../" QUILLON_DOC_DIR "/README.md")),
        QStringLiteral(QUILLON_SOURCE_DIR "/README.md"),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return QDir::cleanPath(candidate);
        }
    }
    return QDir::cleanPath(candidates[0]);
}

QString HomepageText(const QString& target) {
    const QUrl url(target);
    if (url.scheme().startsWith(QLatin1String("http"))) {
        return target;
    }
    // A file name says nothing to the reader; what it holds does.
    return QStringLiteral("Quillon's documentation");
}

QString VersionText() {
    return QStringLiteral("Version %1").arg(QStringLiteral(QUILLON_VERSION));
}

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(IDD_ABOUTBOX, parent, AboutOptions()) {
    m_link = ControlAs<CHyperLink>(IDC_HOMEPAGE);
}

CAboutDlg::~CAboutDlg() = default;

bool CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (m_link) {
        const QString target = HomepageTarget();
        m_link->setText(HomepageText(target));
        m_link->PreSubclassWindow();
        m_link->SetTarget(target);
    }
    // Under the name, in the name's column, on the line the template leaves free there.
    m_version = new QLabel(VersionText(), this);
    m_version->setTextFormat(Qt::PlainText);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QRect area = MapDialogRect(GetDialogBaseUnits(font()), 48, 22, 76, 12);
    m_version->setGeometry(area.x(), area.y(),
                           std::max(area.width(), m_version->sizeHint().width()), area.height());
    return true;
}
