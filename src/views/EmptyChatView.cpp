#include "views/EmptyChatView.h"

#include "app/AppModel.h"
#include "store/ChatStore.h"
#include "views/InkLabel.h"
#include "views/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <cmath>

namespace tesmor {

namespace {
constexpr int cardWidth = 736;
constexpr qreal glowRadius = 520;
} // namespace

EmptyChatView::EmptyChatView(AppModel* model, ComposerServices services, QWidget* parent)
    : QWidget(parent)
    , m_model(model) {
    auto* column = new QVBoxLayout(this);
    const QMargins shadow = ComposerView::shadowMargins();
    column->setContentsMargins(32 - shadow.left(), 0, 32 - shadow.right(), 0);
    column->setSpacing(0);
    column->addSpacing(40);
    column->addStretch(1);

    auto* heading = new InkLabel(QStringLiteral("Ready when you are."), Ink::Fg, 32, this, QFont::Medium);
    heading->setAlignment(Qt::AlignCenter);
    QFont big = heading->font();
    big.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
    heading->setFont(big);
    column->addWidget(heading);
    column->addSpacing(28 - shadow.top());

    m_composer = new ComposerView(model, true, std::move(services), this);
    m_composer->setMaximumWidth(cardWidth + shadow.left() + shadow.right());
    // As wide as the pane allows, up to the card's width, and centred.
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(m_composer, 1000);
    centre->addStretch(1);
    column->addLayout(centre);

    m_note = new QWidget(this);
    auto* note = new QHBoxLayout(m_note);
    note->setContentsMargins(0, 14 - shadow.bottom() > 0 ? 14 - shadow.bottom() : 0, 0, 0);
    note->setSpacing(6);
    auto* eye = new QLabel(m_note);
    eye->setPixmap(Symbols::pixmap(QStringLiteral("eye.slash"), 13, Ink::muted(), devicePixelRatioF()));
    auto* text =
        new InkLabel(QStringLiteral("Private chat. It isn’t saved, and disappears when you leave it."),
                     Ink::Muted, 13, m_note);
    note->addStretch(1);
    note->addWidget(eye);
    note->addWidget(text);
    note->addStretch(1);
    m_note->setAccessibleName(text->text());
    column->addWidget(m_note);

    column->addStretch(1);
    column->addSpacing(80);

    if (m_model) {
        connect(m_model, &AppModel::selectionChanged, this, &EmptyChatView::refresh);
        connect(m_model->store(), &ChatStore::privateChatChanged, this, &EmptyChatView::refresh);
    }
    refresh();
}

bool EmptyChatView::showsPrivateNote() const {
    return !m_note->isHidden();
}

void EmptyChatView::refresh() {
    m_note->setVisible(m_model && m_model->store()->isPrivate(m_model->selection()));
}

void EmptyChatView::paintGlow(QPainter& p, qreal width, const QColor& under) {
    // A soft light from the top edge, laid over the page: white in soft-light blending at 0.7
    // fading to nothing, at 0.6 opacity. The page under it is one flat colour, so the blend is
    // worked out here once for each channel and the glow drawn as a plain fade from that colour,
    // which the raster engine paints several times faster than it blends soft light.
    const auto lit = [](qreal d) { return d <= 0.25 ? ((16 * d - 12) * d + 4) * d : std::sqrt(d); };
    const QColor top = QColor::fromRgbF(float(lit(under.redF())), float(lit(under.greenF())),
                                        float(lit(under.blueF())), float(0.7 * 0.6));
    QColor edge = top;
    edge.setAlphaF(0);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(QPointF(width / 2.0, 0), glowRadius);
    glow.setColorAt(0, top);
    glow.setColorAt(1, edge);
    p.fillRect(QRectF(0, 0, width, glowRadius), glow);
    p.restore();
}

} // namespace tesmor
