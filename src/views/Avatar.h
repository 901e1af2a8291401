#pragma once

#include "auth/Profile.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <optional>

namespace tesmor {

// The first character (one grapheme) of the profile's display name, upper-cased; "?" without
// a profile.
QString avatarInitial(const std::optional<Profile>& profile);

// The address of a profile picture that may be loaded: an http or https URL with a host. Any
// other scheme (a local file, a data URL) and text that is no URL give none.
std::optional<QUrl> pictureAddress(const std::optional<Profile>& profile);

// The round picture of a profile, `size` pixels square: the loaded picture, cropped to fill the
// circle, or else the initial on a filled circle. Pictures come over the shared network manager
// and are kept by address for the life of the program, so every avatar of one profile loads it
// once.
class Avatar : public QWidget {
    Q_OBJECT

public:
    explicit Avatar(int size, QWidget* parent = nullptr);

    void setProfile(const std::optional<Profile>& profile);
    const std::optional<Profile>& profile() const { return m_profile; }
    // True once the picture has loaded and is shown in place of the initial.
    bool showsPicture() const { return !m_picture.isNull(); }
    QString initial() const { return avatarInitial(m_profile); }
    // True while the picture of the current profile is being fetched.
    bool isLoading() const { return m_loading; }

    QSize sizeHint() const override { return {m_size, m_size}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showPicture(const QImage& picture);
    static QCoro::Task<> fetch(QPointer<Avatar> self, QUrl address);

    int m_size;
    std::optional<Profile> m_profile;
    std::optional<QUrl> m_address;
    QImage m_picture; // scaled and cropped to the square
    bool m_loading = false;
};

} // namespace tesmor
