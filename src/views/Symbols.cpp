#include "views/Symbols.h"

#include "support/Log.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace tesmor::Symbols {

namespace {

QList<Entry> loadTable() {
    QList<Entry> list;
    QFile file(QStringLiteral(":/symbols/symbols.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("the symbol table is missing"));
        return list;
    }
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList f = line.split(space);
        if (f.size() != 3)
            continue;
        Entry e{f[0], QStringLiteral(":/symbols/") + f[1] + QStringLiteral(".svg"), Style::Outline};
        if (f[2] == QLatin1String("filled"))
            e.style = Style::Filled;
        else if (f[2] == QLatin1String("knockout"))
            e.style = Style::Knockout;
        list.append(e);
    }
    return list;
}

const Entry* find(const QString& name) {
    for (const Entry& e : entries())
        if (e.name == name)
            return &e;
    return nullptr;
}

// An icon file split into its opening tag and its shapes, each a self-closing element.
struct Source {
    QString open;
    QStringList shapes;
};

Source source(const QString& file) {
    static QHash<QString, Source> cache;
    if (auto it = cache.constFind(file); it != cache.constEnd())
        return *it;
    Source s;
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(f.readAll());
        const qsizetype start = text.indexOf(QLatin1String("<svg"));
        const qsizetype end = start < 0 ? -1 : text.indexOf(QLatin1Char('>'), start);
        if (end > start) {
            s.open = text.mid(start, end - start + 1);
            static const QRegularExpression shape(QStringLiteral("<[a-z]+\\b[^>]*/>"));
            auto it = shape.globalMatch(text, end + 1);
            while (it.hasNext())
                s.shapes.append(it.next().captured());
        }
    }
    cache.insert(file, s);
    return s;
}

QByteArray document(const Source& s, const QStringList& shapes, const QString& stroke, const QString& fill,
                    qreal weight) {
    QString open = s.open;
    open.replace(QLatin1String("stroke=\"currentColor\""), QStringLiteral("stroke=\"%1\"").arg(stroke));
    open.replace(QLatin1String("fill=\"none\""), QStringLiteral("fill=\"%1\"").arg(fill));
    open.replace(QLatin1String("stroke-width=\"2\""), QStringLiteral("stroke-width=\"%1\"").arg(weight));
    return (open + shapes.join(QString()) + QStringLiteral("</svg>")).toUtf8();
}

void render(QImage& target, const QByteArray& svg, QPainter::CompositionMode mode) {
    QSvgRenderer renderer(svg);
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(mode);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(target.size())));
}

class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QString name, InkColor color, qreal weight)
        : m_name(std::move(name))
        , m_color(color)
        , m_weight(weight) {}

    QColor colorFor(QIcon::Mode mode) const {
        if (mode == QIcon::Disabled)
            return Ink::subtle();
        if (mode == QIcon::Selected)
            return QApplication::palette().color(QPalette::HighlightedText);
        return m_color.resolve();
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = qMin(rect.width(), rect.height());
        const QImage img = image(m_name, side, colorFor(mode), dpr, m_weight);
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side,
                           side);
        painter->drawImage(square, img);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        return Symbols::pixmap(m_name, qMin(size.width(), size.height()), colorFor(mode), scale, m_weight);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }

    QIconEngine* clone() const override { return new SymbolEngine(m_name, m_color, m_weight); }
    QString key() const override { return QStringLiteral("tesmor-symbol"); }
    QString iconName() override { return m_name; }

private:
    QString m_name;
    InkColor m_color;
    qreal m_weight;
};

} // namespace

const QList<Entry>& entries() {
    static const QList<Entry> table = loadTable();
    return table;
}

bool has(const QString& name) {
    return find(name) != nullptr;
}

QImage image(const QString& name, int px, const QColor& color, qreal dpr, qreal weight) {
    const Entry* e = find(name);
    if (!e || px <= 0)
        return {};
    const QString key =
        QStringLiteral("%1|%2|%3|%4|%5").arg(name).arg(px).arg(color.rgba()).arg(dpr).arg(weight);
    static QHash<QString, QImage> cache;
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    const Source s = source(e->file);
    if (s.shapes.isEmpty())
        return {};
    const int side = qMax(1, qRound(px * dpr));
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // Drawn opaque, then the colour's own opacity applied once, so overlapping lines do not
    // build up darker spots.
    const QString opaque = QColor(color.rgb()).name(QColor::HexRgb);
    switch (e->style) {
    case Style::Outline:
        render(img, document(s, s.shapes, opaque, QStringLiteral("none"), weight),
               QPainter::CompositionMode_SourceOver);
        break;
    case Style::Filled:
        render(img, document(s, s.shapes, opaque, opaque, weight), QPainter::CompositionMode_SourceOver);
        break;
    case Style::Knockout:
        render(img, document(s, s.shapes.mid(0, 1), opaque, opaque, weight),
               QPainter::CompositionMode_SourceOver);
        render(img, document(s, s.shapes.mid(1), QStringLiteral("#000000"), QStringLiteral("none"), weight),
               QPainter::CompositionMode_DestinationOut);
        break;
    }
    if (color.alpha() < 255) {
        QPainter p(&img);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(img.rect(), QColor(0, 0, 0, color.alpha()));
    }
    img.setDevicePixelRatio(dpr);
    if (cache.size() > 512)
        cache.clear();
    cache.insert(key, img);
    return img;
}

QPixmap pixmap(const QString& name, int px, const QColor& color, qreal dpr, qreal weight) {
    const QImage img = image(name, px, color, dpr, weight);
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

QIcon icon(const QString& name, InkColor color, qreal weight) {
    if (!has(name))
        return {};
    return QIcon(new SymbolEngine(name, color, weight));
}

} // namespace tesmor::Symbols
