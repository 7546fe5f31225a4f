#pragma once

#include <QString>

#include "controls/Dialog.h"

class CHyperLink;
class QLabel;

constexpr int IDC_HOMEPAGE = 1141;

// Where the about box's link leads: the web address a packager set at build time, else
// Quillon's README as a local file (the installed copy, else the source tree's).
QString HomepageTarget();
// What the link shows for that target: a web address as it is, else "Quillon's documentation".
QString HomepageText(const QString& target);
// The version line under the name.
QString VersionText();

// The about box: the application icon, the name, the version and a link to the web page or the
// documentation. The close box, Alt+F4, Escape and OK all close it.
class CAboutDlg : public CDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    CHyperLink* m_link = nullptr;
    QLabel* m_version = nullptr;

protected:
    bool OnInitDialog() override;
};
