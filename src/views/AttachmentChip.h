#pragma once

#include "api/Models.h"

#include <QImage>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tesmor {

// One pending attachment in the composer's strip: a thumbnail (or a document symbol), the name
// on one line cut at 160 px, and a button that removes it.
class AttachmentChip : public QWidget {
    Q_OBJECT

public:
    static constexpr int nameWidth = 160;

    explicit AttachmentChip(const Attachment& file, QWidget* parent = nullptr);

    // The picture of an image attachment: its data URL's payload after the first ",", decoded
    // as strict standard base64 and read as an image. Null for anything else, a PDF or a
    // damaged payload included.
    static QImage thumbnailOf(const Attachment& file);

    // Decoded once, when the chip is made.
    const QImage& thumbnail() const { return m_thumbnail; }
    QString shownName() const;
    QAbstractButton* removeButton() const { return m_remove; }

signals:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_thumbnail;
    QLabel* m_name;
    QAbstractButton* m_remove;
};

} // namespace tesmor
