/*
 * Builds and paints the chip for a pending attachment. The constructor decodes the picture first
 * and hands it to the thumbnail square, where a null image selects the document symbol. A click on
 * the remove button is only passed on as removeRequested(); the chip neither deletes itself nor
 * touches the attachment.
 */
#include "views/AttachmentChip.h"

#include "support/DataURL.h"
#include "views/IconButton.h"
#include "views/Ink.h"
#include "views/Shapes.h"
#include "views/Symbols.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tesmor {

namespace {

constexpr int thumbSize = 28;

// The square at the chip's leading edge: the picture filling it, or the document symbol.
class Thumbnail : public QWidget {
public:
    Thumbnail(const QImage& image, QWidget* parent)
        : QWidget(parent)
        , m_image(image) {
        setFixedSize(thumbSize, thumbSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_image.isNull()) {
            const QPixmap symbol =
                Symbols::pixmap(QStringLiteral("doc.richtext"), 16, Ink::muted(), devicePixelRatioF());
            if (!symbol.isNull()) {
                // The pixmap is made for the screen's pixel ratio, so centring uses its logical
                // size: a symbol 16 wide starts at (28 - 16) / 2 = 6, even if its bitmap is 32
                // pixels wide.
                const QSizeF s = symbol.deviceIndependentSize();
                p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), symbol);
            }
            return;
        }
        p.setClipPath(continuousRoundedRect(QRectF(rect()), 6));
        // Scaled to fill the square, the overflow cut off evenly on both sides.
        const QSizeF size =
            QSizeF(m_image.size()).scaled(QSizeF(thumbSize, thumbSize), Qt::KeepAspectRatioByExpanding);
        // A 200 by 100 picture is scaled to 56 by 28 and starts at x = (28 - 56) / 2 = -14, so 14
        // are cut off at either side.
        const QRectF target((thumbSize - size.width()) / 2, (thumbSize - size.height()) / 2, size.width(),
                            size.height());
        p.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

// The chip's remove control: a small symbol, no bezel.
class RemoveButton : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent)
        : QAbstractButton(parent) {
        setFixedSize(16, 16);
        setFocusPolicy(Qt::StrongFocus);
        setToolTip(plainToolTip(QStringLiteral("Remove")));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPixmap symbol =
            Symbols::pixmap(QStringLiteral("xmark.circle.fill"), 14, Ink::subtle(), devicePixelRatioF());
        if (!symbol.isNull()) {
            const QSizeF s = symbol.deviceIndependentSize();
            p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), symbol);
        }
        if (hasFocus()) {
            // This paintEvent replaces the base class's, so keyboard focus has to be drawn here.
            // The inset of 1 keeps the 1.5 wide pen, which spreads 0.75 to each side of the line,
            // inside the widget.
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
};

} // namespace

QImage AttachmentChip::thumbnailOf(const Attachment& file) {
    if (!file.mediaType.startsWith(QStringLiteral("image/")) || !file.dataUrl)
        return {};
    const qsizetype comma = file.dataUrl->indexOf(QLatin1Char(','));
    if (comma < 0)
        return {};
    // The view avoids copying the payload. After "data:image/png;base64," the comma is at index 21
    // and the payload starts at 22.
    const std::optional<QByteArray> bytes = decodeBase64(QStringView(*file.dataUrl).mid(comma + 1));
    if (!bytes)
        return {};
    return QImage::fromData(*bytes);
}

AttachmentChip::AttachmentChip(const Attachment& file, QWidget* parent)
    : QWidget(parent)
    , m_thumbnail(thumbnailOf(file))
    , m_name(new QLabel(this))
    , m_remove(new RemoveButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 5, 8, 5);
    row->setSpacing(8);
    row->addWidget(new Thumbnail(m_thumbnail, this));

    QFont f = m_name->font();
    f.setPixelSize(13);
    m_name->setFont(f);
    // Set before the text, so that a file name containing tags is shown as typed.
    m_name->setTextFormat(Qt::PlainText);
    // Measured with the label's current font, so the font must be set before this. The cut happens
    // once, here; the full name stays in the tooltip and the accessible name.
    m_name->setText(m_name->fontMetrics().elidedText(file.name, Qt::ElideRight, nameWidth));
    m_name->setMaximumWidth(nameWidth);
    m_name->setToolTip(plainToolTip(file.name));
    row->addWidget(m_name);

    m_remove->setAccessibleName(QStringLiteral("Remove ") + file.name);
    connect(m_remove, &QAbstractButton::clicked, this, &AttachmentChip::removeRequested);
    row->addWidget(m_remove);
    setAccessibleName(file.name);
}

QString AttachmentChip::shownName() const {
    return m_name->text();
}

void AttachmentChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(continuousRoundedRect(QRectF(rect()), 10), Ink::fill());
}

} // namespace tesmor
