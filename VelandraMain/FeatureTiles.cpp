/*
 * Makes the main window's tool-bar pictures and their captions behave as buttons, and shows a
 * guide page read from a web archive. One event filter, parented to the tool bar, looks each
 * watched label up in a table built from kFeatureTiles. It drives the shared hover and press
 * highlight through the FeatureTileMouse functions and runs the tile's handler on a left release
 * inside the label. The guide dialog is created once at install time. On each show it loads the
 * page for the selected language through WebArchivePage, which pulls the HTML part out of the MIME
 * archive and undoes its transfer encoding.
 */
#include "FeatureTiles.h"

#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <vector>

#include "Global.h"
#include "LauncherGlobals.h"
#include "MainFrm.h"

namespace velandra {

namespace {

// Caption colours as 0x00BBGGRR values for ColorRef, for hover, pressed and rest; the rest value
// is the one BuildTools gives the captions, so leaving a tile restores its first look.
constexpr unsigned kHoverColour = 13688417;
constexpr unsigned kPressedColour = 6840887;
constexpr unsigned kNormalColour = 14538189;

using Click = void (*)(TfrmMain&, QObject*);

// One tile: the object names of its picture and caption inside the tool bar, found there by
// findChild, and the handler a release runs.
struct FeatureTile {
    const char* picture;
    const char* label;
    Click click;   // null: no action
};

// Pictures and captions with their click handler (the face-swap program serves nine controls).
const FeatureTile kFeatureTiles[] = {
    {"imgAIXieZhen", "lblAIXieZhen", [](TfrmMain& m, QObject*) { m.imgAIXieZhenClick(); }},
    {"imgAIChangeFace", "lblAIChangeFace", [](TfrmMain& m, QObject*) { m.imgAIXieZhenClick(); }},
    {"imgAIChangeDance", "lblAIChangeDance", [](TfrmMain& m, QObject*) { m.imgAIXieZhenClick(); }},
    {"imgAIChangeClothe", "lblAIChangeClothe", [](TfrmMain& m, QObject*) { m.imgAIXieZhenClick(); }},
    {"imgVoiceClone", "lblVoiceClone", nullptr},
    {"imgChatbox", "lblChatbox", nullptr},
    {"imgAIToolTip", "lblAIToolTip", [](TfrmMain& m, QObject*) { m.imgAIToolTipClick(); }},
    {"imgOCR", "lblOCR", [](TfrmMain& m, QObject*) { m.imgOCRClick(); }},
    {"imgTTS", "lblTTS", [](TfrmMain& m, QObject*) { m.imgTTSClick(); }},
    {"imgASR", "lblASR", [](TfrmMain& m, QObject*) { m.imgASRClick(); }},
    {"imgTranslate", "lblTranslate", [](TfrmMain& m, QObject* s) { m.imgTranslateClick(s); }},
    {"imgTranslate_Doc", "lblTranslate_Doc", [](TfrmMain& m, QObject* s) { m.imgTranslateClick(s); }},
    {"imgTranslate_Image", "lblTranslate_Image", [](TfrmMain& m, QObject* s) { m.imgTranslateClick(s); }},
    {"imgWatermarkRemove", "lblWatermarkRemove", [](TfrmMain& m, QObject*) { m.imgWatermarkRemoveClick(); }},
};

// The voice-clone caption starts the face-swap program although its picture does nothing.
Click ClickOf(const FeatureTile& tile, bool isLabel) {
    // Only the caption gets this override; the picture of the same entry keeps its null handler,
    // so a release on it is consumed without any action.
    if (isLabel && QLatin1String(tile.label) == QLatin1String("lblVoiceClone"))
        return [](TfrmMain& m, QObject*) { m.imgAIXieZhenClick(); };
    return tile.click;
}

// Routes the events of the tool bar's pictures and captions to the handlers. It holds guarded pointers,
// so events sent while the window tears its controls down reach nothing that is gone.
class FeatureTileEvents : public QObject {
public:
    // Parented to the tool bar, so the filter is deleted with it. findChild returns null for a
    // name the tool bar lacks, and that entry then stays unwatched and inert.
    explicit FeatureTileEvents(TfrmMain& main) : QObject(main.pnTools), m_main(main) {
        for (const FeatureTile& tile : kFeatureTiles)
            m_tiles.push_back({&tile, main.pnTools->findChild<QLabel*>(QLatin1String(tile.picture)),
                               main.pnTools->findChild<QLabel*>(QLatin1String(tile.label))});
        // The two highlight labels the Mouse functions move and show; they are guarded here
        // because those functions use them without checking.
        m_on = main.imgBtnOnBg;
        m_down = main.imgBtnDownBg;
    }

    // Must run after the labels exist; a label that was not found is skipped.
    void watch() {
        for (const Entry& e : m_tiles)
            for (QLabel* w : {e.picture.data(), e.label.data()})
                if (w) w->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only hover and button events are handled; every other event, painting included, passes
        // on untouched.
        const QEvent::Type type = event->type();
        if (type != QEvent::Enter && type != QEvent::Leave && type != QEvent::MouseButtonPress &&
            type != QEvent::MouseButtonRelease)
            return false;
        for (const Entry& e : m_tiles) {
            // The caption is matched as well as the picture, and isLabel tells ClickOf which of
            // the pair was hit.
            const bool isLabel = watched == e.label;
            if (watched != e.picture && !isLabel) continue;
            // If any guarded label is already destroyed, the event is left to the widget instead
            // of touching a gone highlight.
            if (!e.picture || !e.label || !m_on || !m_down) return false;
            // The cast is read only in the press and release branches, where the event really is a
            // mouse event.
            auto* mouse = static_cast<QMouseEvent*>(event);
            switch (type) {
            case QEvent::Enter: FeatureTileMouseEnter(m_main, e.picture, e.label); return false;
            case QEvent::Leave: FeatureTileMouseLeave(m_main, e.label); return false;
            case QEvent::MouseButtonPress:
                if (mouse->button() == Qt::LeftButton) FeatureTileMouseDown(m_main, e.picture, e.label);
                // Every press is consumed, right button included, so it never reaches the main
                // window and starts a window drag.
                return true;
            default: {
                // Only a release reaches this branch. A click needs a left release inside the
                // label's own rectangle, so pressing and then dragging off cancels it; the release
                // is consumed either way.
                const Click click = ClickOf(*e.tile, isLabel);
                if (click && mouse->button() == Qt::LeftButton &&
                    static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint()))
                    click(m_main, watched);
                return true;
            }
            }
        }
        return false;
    }

private:
    struct Entry {
        const FeatureTile* tile;
        QPointer<QLabel> picture;
        QPointer<QLabel> label;
    };
    TfrmMain& m_main;
    std::vector<Entry> m_tiles;
    QPointer<QLabel> m_on, m_down;
};

// Undoes the part's transfer encoding as named in its lowercased headers; any other encoding
// returns the body unchanged.
QByteArray DecodePart(const QByteArray& headers, const QByteArray& body) {
    if (headers.contains("quoted-printable")) {
        QByteArray out;
        for (qsizetype i = 0; i < body.size(); ++i) {
            // A soft line break, '=' at a line end, joins two lines: "=\r\n" skips three bytes,
            // "=\n" two.
            if (body[i] == '=' && i + 1 < body.size() && (body[i + 1] == '\r' || body[i + 1] == '\n')) {
                i += (body[i + 1] == '\r' && i + 2 < body.size() && body[i + 2] == '\n') ? 2 : 1;
            } else if (body[i] == '=' && i + 2 < body.size()) {
                bool ok = false;
                // Hex escape: "=3D" becomes the byte 0x3D and i moves past both digits. A non-hex
                // pair keeps the '=' literally, as does an '=' within the last two bytes.
                const int v = body.mid(i + 1, 2).toInt(&ok, 16);
                if (ok) {
                    out += static_cast<char>(v);
                    i += 2;
                } else {
                    out += body[i];
                }
            } else {
                out += body[i];
            }
        }
        return out;
    }
    // base64 is tested after quoted-printable, so headers that contain both words take the
    // quoted-printable path.
    if (headers.contains("base64")) return QByteArray::fromBase64(body);
    return body;
}

}  // namespace

QString WebArchivePage(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("<html><body><h3>This page cannot be displayed</h3><p>%1</p></body></html>")
            .arg(file.toHtmlEscaped());
    const QByteArray text = in.readAll();
    const QRegularExpression boundaryRule(QStringLiteral("boundary=\"?([^\";\\r\\n]+)\"?"),
                                          QRegularExpression::CaseInsensitiveOption);
    // The boundary is looked for only in the first 4096 bytes, where the top-level Content-Type
    // sits; the capture stops at a quote, semicolon or line end.
    const auto boundary = boundaryRule.match(QString::fromLatin1(text.left(4096)));
    if (!boundary.hasMatch()) return QString::fromUtf8(text);
    // Each part starts after "--" plus the boundary: boundary="abc" gives the mark "--abc". The
    // closing "--abc--" yields a part without an HTML header, which is passed over.
    const QByteArray mark = "--" + boundary.captured(1).toLatin1();
    qsizetype at = text.indexOf(mark);
    while (at >= 0) {
        const qsizetype start = at + mark.size();
        const qsizetype next = text.indexOf(mark, start);
        const QByteArray part = text.mid(start, next < 0 ? -1 : next - start);
        // Headers end at the first blank line, CRLF first, then bare LF; skip is the length of
        // that separator.
        qsizetype split = part.indexOf("\r\n\r\n");
        qsizetype skip = 4;
        if (split < 0) {
            split = part.indexOf("\n\n");
            skip = 2;
        }
        if (split >= 0) {
            const QByteArray headers = part.left(split).toLower();
            // The first text/html part wins; images and other parts are never decoded.
            if (headers.contains("content-type: text/html"))
                return QString::fromUtf8(DecodePart(headers, part.mid(split + skip)));
        }
        at = next;
    }
    // A multipart file without an HTML part falls back to its raw text.
    return QString::fromUtf8(text);
}

// Modal, 1000 by 800 design pixels. Links in the page do nothing because the browser is told not
// to open them.
TfrmAIIntroducation::TfrmAIIntroducation(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmAIIntroducation"));
    setModal(true);
    resize(ScaleByDpi(1000), ScaleByDpi(800));
    WebBrowser1 = new QTextBrowser(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setOpenLinks(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WebBrowser1);
}

void TfrmAIIntroducation::FormShow() {
    // The owner is the main window when InstallFeatureTiles creates the dialog; with any other
    // owner the English page is used.
    auto* main = dynamic_cast<TfrmMain*>(parentWidget());
    const QString lang = main ? main->m_strSelectedLang : QString();
    const QString page = lang.compare(QLatin1String("Chinese(Simplified).ini"), Qt::CaseInsensitive) == 0
                             ? QStringLiteral("Lang/robottips_cn.mht")
                             : QStringLiteral("Lang/robottips_en.mht");
    // The path is ProgramFolder plus a relative name, so ProgramFolder must end in a separator.
    WebBrowser1->setHtml(WebArchivePage(::ProgramFolder + page));
}

void TfrmAIIntroducation::showEvent(QShowEvent* e) {
    // The page is reloaded before the dialog appears, then the dialog is centred on its owner's
    // frame.
    FormShow();
    if (parentWidget()) {
        const QRect o = parentWidget()->geometry();
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    QDialog::showEvent(e);
}

void FeatureTileMouseEnter(TfrmMain& main, QLabel* picture, QLabel* label) {
    // Both highlights are moved to the picture, but only the hover one is shown; picture and
    // caption are raised so they stay above it.
    main.imgBtnOnBg->move(picture->pos());
    main.imgBtnOnBg->show();
    main.imgBtnDownBg->move(picture->pos());
    main.imgBtnDownBg->hide();
    picture->raise();
    label->raise();
    SetFontColor(label, kHoverColour);
}

// Swaps to the pressed highlight at the same place; Enter has already raised the pair, so no raise
// is needed here.
void FeatureTileMouseDown(TfrmMain& main, QLabel* picture, QLabel* label) {
    main.imgBtnOnBg->move(picture->pos());
    main.imgBtnOnBg->hide();
    main.imgBtnDownBg->move(picture->pos());
    main.imgBtnDownBg->show();
    SetFontColor(label, kPressedColour);
}

void FeatureTileMouseLeave(TfrmMain& main, QLabel* label) {
    main.imgBtnOnBg->hide();
    main.imgBtnDownBg->hide();
    SetFontColor(label, kNormalColour);
}

// The title is the tool-bar caption in the current language; exec blocks until the dialog closes.
void TfrmMain::imgAIToolTipClick() {
    if (!AIIntroducation) return;
    if (auto* label = pnTools->findChild<QLabel*>(QStringLiteral("lblAIToolTip")))
        AIIntroducation->setWindowTitle(label->text());
    AIIntroducation->exec();
}

// The filter is owned by the tool bar and the dialog by the main window. Both need pnTools,
// imgBtnOnBg and imgBtnDownBg to exist already.
void InstallFeatureTiles(TfrmMain& main) {
    (new FeatureTileEvents(main))->watch();
    main.AIIntroducation = new TfrmAIIntroducation(&main);
}

}  // namespace velandra
