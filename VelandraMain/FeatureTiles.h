#pragma once
// The tool bar's picture tiles: each picture and its caption share a hover and press highlight and one
// click action; and the guide page window that one of them opens.
#include <QDialog>
#include <QObject>

class QLabel;
class QTextBrowser;

namespace velandra {

class TfrmMain;

class TfrmAIIntroducation : public QDialog {
public:
    explicit TfrmAIIntroducation(QWidget* owner);
    QTextBrowser* WebBrowser1;

    // Called on every show: the page follows the language chosen meanwhile.
    void FormShow();

protected:
    void showEvent(QShowEvent*) override;
};

// The page of a web archive (".mht"): the HTML part of its MIME body, decoded; a short error page when the
// file cannot be read.
QString WebArchivePage(const QString& file);

// Wires the pictures and captions of the main window's tool bar to their handlers and creates the guide
// window (it lives as long as the main window).
void InstallFeatureTiles(TfrmMain& main);

// The feature tiles' highlight handlers, shared by a picture X and its caption L.
void FeatureTileMouseEnter(TfrmMain& main, QLabel* picture, QLabel* label);
void FeatureTileMouseDown(TfrmMain& main, QLabel* picture, QLabel* label);
void FeatureTileMouseLeave(TfrmMain& main, QLabel* label);

}  // namespace velandra
