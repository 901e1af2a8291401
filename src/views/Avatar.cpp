/*
 * Shows a profile as a round picture or an initial. setProfile() derives the picture's address and
 * takes the image from the cache shared by all avatars, or starts fetch(), which fills that cache
 * and reports back. Both ways end in showPicture(), which prepares the image that paintEvent()
 * draws.
 */
#include "views/Avatar.h"

#include "api/Network.h"
#include "views/Ink.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace tesmor {

namespace {

// Loaded pictures by address, as they came.
QHash<QUrl, QImage>& pictures() {
    static QHash<QUrl, QImage> cache;
    return cache;
}

} // namespace

QString avatarInitial(const std::optional<Profile>& profile) {
    if (!profile)
        return QStringLiteral("?");
    const QString name = profile->displayName();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    // An empty name has no next boundary, so the result is empty rather than "?".
    return end > 0 ? name.left(end).toUpper() : QString();
}

std::optional<QUrl> pictureAddress(const std::optional<Profile>& profile) {
    if (!profile || !profile->picture)
        return std::nullopt;
    const QUrl url(*profile->picture, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    return url;
}

Avatar::Avatar(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void Avatar::setProfile(const std::optional<Profile>& profile) {
    if (profile == m_profile)
        return;
    m_profile = profile;
    const std::optional<QUrl> address = pictureAddress(profile);
    // A profile that changed but kept its address keeps its picture and any running load; only the
    // repaint below is needed.
    if (address != m_address) {
        m_address = address;
        m_loading = false;
        // Clears the previous profile's picture at once, so it isn't shown while the new one
        // loads.
        showPicture({});
        if (address) {
            const auto cached = pictures().constFind(*address);
            if (cached != pictures().cend())
                showPicture(*cached);
            else {
                // Set before the call, because fetch() starts running immediately and clears the
                // flag when it finishes.
                m_loading = true;
                fetch(QPointer<Avatar>(this), *address);
            }
        }
    }
    update();
}

void Avatar::showPicture(const QImage& picture) {
    const bool had = !m_picture.isNull();
    if (picture.isNull()) {
        m_picture = QImage();
    } else {
        // Filling the square: the shorter side fits, the longer one is cropped evenly.
        const qreal ratio = devicePixelRatioF();
        const int side = qRound(m_size * ratio);
        const QImage scaled =
            picture.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // With size 40 at ratio 2, side is 80: a 200 by 100 picture becomes 160 by 80 and is cut
        // from x = 40.
        m_picture = scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
        m_picture.setDevicePixelRatio(ratio);
    }
    if (had || !m_picture.isNull())
        emit pictureChanged();
    update();
}

// Static, with its arguments held by value, because the avatar may be destroyed while the request
// is awaited.
QCoro::Task<> Avatar::fetch(QPointer<Avatar> self, QUrl address) {
    QImage picture;
    try {
        HttpRequest request;
        request.url = address;
        const HttpReply reply = co_await net::send(std::move(request));
        if (reply.status >= 200 && reply.status <= 299)
            picture = QImage::fromData(reply.body);
    } catch (...) {
        // No picture: the initial stays.
    }
    // Stored even if the avatar is gone or has moved on, for later use by others. Failures aren't
    // stored, so another avatar can try again.
    if (!picture.isNull())
        pictures().insert(address, picture);
    // A late answer for an earlier address must not replace the current picture or end its loading
    // state.
    if (!self || self->m_address != address)
        co_return;
    self->m_loading = false;
    self->showPicture(picture);
}

void Avatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, m_size, m_size));
    p.setClipPath(circle);
    if (!m_picture.isNull()) {
        p.drawImage(QRectF(0, 0, m_size, m_size), m_picture);
        return;
    }
    p.fillPath(circle, Ink::fill());
    QFont font = this->font();
    // A size of 40 gives 16.8, rounded to 17; the minimum of 1 is there because a pixel size must
    // be positive.
    font.setPixelSize(qMax(1, qRound(m_size * 0.42)));
    font.setWeight(QFont::Medium);
    p.setFont(font);
    p.setPen(Ink::muted());
    p.drawText(rect(), Qt::AlignCenter, initial());
}

} // namespace tesmor
