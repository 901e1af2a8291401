// The application shell's states: the marks, the spinner, the palettes, the toast and the
// main window signed out and signed in.

#include "ScreenshotStates.h"

#include "views/Ink.h"
#include "views/MainWindow.h"
#include "views/Marks.h"
#include "views/Symbols.h"
#include "views/TesmorSpinner.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace tesmor;

namespace {

// The parent may be left out: adding the label to a layout installed on a board gives it the board
// as parent, which then deletes it.
QLabel* caption(const QString& text, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(11);
    l->setFont(f);
    // A palette role rather than a fixed colour, so the caption changes with the tone between the
    // two pictures of one board.
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

// A swatch of one ink, painted at paint time so it follows the tone.
class Swatch : public QWidget {
public:
    Swatch(Ink::Name name, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_name(name) {
        setFixedSize(72, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Ink::line(), 1));
        p.setBrush(Ink::color(m_name));
        // A one-pixel pen is centred on the outline, so the rectangle moves in by half a pixel on
        // each side. For the 72 by 40 swatch it runs from 0.5 to 71.5 across and 0.5 to 39.5 down,
        // and the line fills whole pixels inside the widget instead of being cut off at its edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    Ink::Name m_name;
};

// One symbol, tinted with the foreground ink when painted.
class SymbolTile : public QWidget {
public:
    SymbolTile(QString name, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_name(std::move(name)) {
        // Must stay equal to the size asked of Symbols::image() in paintEvent, or the symbol is
        // clipped or leaves a gap.
        setFixedSize(18, 18);
        setToolTip(m_name);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Ink and pixel ratio are read at each paint: the ink because main switches the tone while
        // the tile is up, the ratio so the image suits the screen it is drawn on.
        p.drawImage(QPointF(0, 0), Symbols::image(m_name, 18, Ink::fg(), devicePixelRatioF()));
    }

private:
    QString m_name;
};

QWidget* marks(shots::Scene& scene) {
    QWidget* board = scene.board({560, 220});
    auto* row = new QHBoxLayout(board);
    row->setContentsMargins(32, 32, 32, 32);
    row->setSpacing(28);
    for (int size : {100, 56, 32, 16}) {
        auto* column = new QVBoxLayout;
        // Aligned to the bottom, so that marks from 100 down to 16 pixels stand just above their
        // captions instead of floating in the middle of the row.
        column->addWidget(new TesmorMark(size), 0, Qt::AlignHCenter | Qt::AlignBottom);
        column->addWidget(caption(QString::number(size)), 0, Qt::AlignHCenter);
        row->addLayout(column);
    }
    for (int size : {56, 18}) {
        auto* column = new QVBoxLayout;
        column->addWidget(new PalvoMark(size), 0, Qt::AlignHCenter | Qt::AlignBottom);
        column->addWidget(caption(QStringLiteral("Palvo ") + QString::number(size)), 0, Qt::AlignHCenter);
        row->addLayout(column);
    }
    board->show();
    return board;
}

QWidget* spinner(shots::Scene& scene) {
    QWidget* board = scene.board({560, 160});
    auto* row = new QHBoxLayout(board);
    row->setContentsMargins(32, 32, 32, 32);
    row->setSpacing(28);
    // Puts one spinner above its caption in a column of its own, as marks() does for the marks.
    const auto add = [&](QWidget* w, const QString& text) {
        auto* column = new QVBoxLayout;
        column->addWidget(w, 0, Qt::AlignHCenter | Qt::AlignBottom);
        column->addWidget(caption(text), 0, Qt::AlignHCenter);
        row->addLayout(column);
    };
    // The spinners take the scene's clock, not the system's, so their angle depends on how far the
    // state moves it and comes out the same in every run.
    add(new TesmorLoading(56, Ink::Fg, &scene.clock()), QStringLiteral("loading 56"));
    add(new TesmorLoading(32, Ink::Muted, &scene.clock()), QStringLiteral("muted 32"));
    add(new TesmorLoading(16, Ink::Fg, &scene.clock()), QStringLiteral("loading 16"));
    add(new TesmorSpinner(false, 32, Ink::Fg, &scene.clock()), QStringLiteral("still (0.7)"));
    // Shown before the clock moves, so the 300 ms below pass while the spinners are on screen.
    board->show();
    // A quarter into the first turn, so the turning ones lean.
    scene.clock().advance(std::chrono::milliseconds(300));
    // This wait is real time for repainting and leaves the scene's clock alone, so the light and
    // dark pictures catch the same angle.
    scene.settle(80);
    return board;
}

QWidget* palette(shots::Scene& scene) {
    QWidget* board = scene.board({640, 300});
    auto* grid = new QGridLayout(board);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(14);
    const QList<std::pair<Ink::Name, QString>> inks = {
        {Ink::Page, "page"}, {Ink::Card, "card"},   {Ink::Fill, "fill"},     {Ink::Line, "line"},
        {Ink::Fg, "fg"},     {Ink::Muted, "muted"}, {Ink::Subtle, "subtle"}, {Ink::Auto, "auto"}};
    // Each ink has its own column, swatch in row 0 and name in row 1. The rows below span
    // inks.size() columns, eight at present, so a new ink widens them without further changes.
    for (int i = 0; i < inks.size(); ++i) {
        grid->addWidget(new Swatch(inks[i].first), 0, i, Qt::AlignHCenter);
        grid->addWidget(caption(inks[i].second), 1, i, Qt::AlignHCenter);
    }
    auto* controls = new QHBoxLayout;
    auto* button = new QPushButton(QStringLiteral("Button"));
    button->setAutoDefault(false);
    auto* disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    auto* field = new QLineEdit;
    // The field is left empty because the placeholder is drawn only while there is no text.
    field->setPlaceholderText(QStringLiteral("Search chats"));
    auto* check = new QCheckBox(QStringLiteral("Check"));
    check->setChecked(true);
    controls->addWidget(button);
    controls->addWidget(disabled);
    controls->addWidget(field);
    controls->addWidget(check);
    grid->addLayout(controls, 2, 0, 1, int(inks.size()));

    auto* symbols = new QHBoxLayout;
    symbols->setSpacing(10);
    // Taken from the table itself, so a symbol added there turns up on this board unasked.
    for (const Symbols::Entry& e : Symbols::entries())
        symbols->addWidget(new SymbolTile(e.name));
    // The stretch takes up the spare width, which keeps the tiles together at the left, 10 pixels
    // apart.
    symbols->addStretch(1);
    grid->addLayout(symbols, 3, 0, 1, int(inks.size()));
    grid->addWidget(caption(QStringLiteral("symbols, in the table's order")), 4, 0, 1, int(inks.size()));
    board->show();
    return board;
}

QWidget* toast(shots::Scene& scene) {
    scene.signedIn();
    scene.model()->show(QStringLiteral("Couldn’t save that file."));
    // Real time, for the toast to finish appearing. It does not run out meanwhile, since its
    // duration is counted on the scene's clock; Scene::reset() moves that clock on to clear it
    // before the next state.
    scene.settle(700);
    return scene.window();
}

QWidget* windowSignedOut(shots::Scene& scene) {
    scene.signedOut();
    // Signing out may change the whole window, so it gets a moment to show the other pane before
    // main starts on the pictures.
    scene.settle(100);
    return scene.window();
}

QWidget* windowSignedIn(shots::Scene& scene) {
    scene.signedIn();
    scene.settle(100);
    return scene.window();
}

} // namespace

// The signed-in window and the toast stand next to each other and share one sign-in, as signedIn()
// does nothing the second time. The signed-out window comes after them.
SCREENSHOT_STATE("marks", marks);
SCREENSHOT_STATE("spinner", spinner);
SCREENSHOT_STATE("palette", palette);
SCREENSHOT_STATE("window-signed-in", windowSignedIn);
SCREENSHOT_STATE("toast", toast);
SCREENSHOT_STATE("window-signed-out", windowSignedOut);
