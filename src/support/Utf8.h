#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tesmor {

// UTF-8 as it was sent: ill-formed sequences become U+FFFD and every U+FEFF stays, a first one
// included. (QString::fromUtf8 takes a leading U+FEFF for a byte-order mark and drops it, so an
// answer or a header that begins with one would lose it.)
QString textFromUtf8(QByteArrayView bytes);

// The same for text that arrives in pieces, one decoder for the whole of it: a character whose
// bytes are split between pieces is held until its last byte has come, so the text is the same
// however the pieces were cut. The held bytes are at most three.
//
// Qt 6.4's own stateful decoder is not used: after an incomplete sequence it drops the byte that
// follows in the next piece ("x", 0xE2 then "yz" gives "x\uFFFDz"), so an ill-formed answer would
// read differently with every split of the network.
class Utf8Stream {
public:
    // The complete characters of what has come so far, not returned before.
    QString decode(QByteArrayView bytes);
    // The end of the text: what is still held, as replacement characters.
    QString finish();

private:
    QByteArray m_held;
};

} // namespace tesmor
