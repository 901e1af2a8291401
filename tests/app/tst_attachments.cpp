/*
 * Drives Attachments and AppModel with files and pictures made on the spot and checks what each
 * turns into or why it is refused. The helpers at the top build bytes of a chosen size or
 * compressibility, so a test can pick which side of the size limit it lands on. Files go into a
 * temporary directory and through load(), while pictures held in memory go through from(). Results
 * are read back by decoding the attachment's data URL. The draft test feeds both kinds to a model
 * and counts its signals.
 */
#include "app/Attachments.h"
#include "app/appmodel_fixture.h"
#include "support/DataURL.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtEndian>

using namespace tesmor;

namespace {

// The limit is inclusive: a file of exactly this many bytes passes and one more byte is over, so
// the tests use limit and limit + 1.
constexpr qint64 limit = Attachments::sizeLimit;

// Pixels no encoder can shrink much, so their PNG is about as large as the pixels themselves.
QImage noise(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    // The pixels are written as quint32, so format must be a 32-bit one. The fixed seed gives the
    // same picture on every run, and the or with 0xff000000 keeps each pixel opaque when the
    // format has alpha.
    QImage image(width, height, format);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// The CRC-32 that PNG chunks carry, computed a byte at a time. The table holds the result of eight
// shift steps for each byte value: 128 is shifted seven times to 1, and the eighth step then gives
// 0xedb88320.
quint32 crc32(const QByteArray& bytes) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// A small, valid PNG grown to exactly `size` bytes by a private chunk that decoders skip.
QByteArray pngOfSize(qint64 size) {
    // The size asked for must be at least that of this small picture plus 12, or the padding below
    // goes negative.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QByteArray png = encode(image, "png");
    // A chunk costs 12 bytes besides its data: length, type and CRC, 4 each. If the plain PNG took
    // 80 bytes and 200 were wanted, padding would be 108, the chunk 120, and 80 + 120 = 200.
    const qint64 padding = size - png.size() - 12;
    QByteArray chunk(4, '\0');
    // PNG stores its numbers big-endian, and the length counts only the data, not the type or the
    // CRC.
    qToBigEndian(quint32(padding), chunk.data());
    // The case of the letters matters: a small first letter marks the chunk as optional for
    // decoders and a small second one as private. Type and data are kept together because the CRC
    // covers both but not the length.
    QByteArray typed = QByteArray("paDd") + QByteArray(padding, '\0');
    chunk += typed;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(typed), crc.data());
    chunk += crc;
    // Before the closing IEND chunk, the last 12 bytes.
    return png.left(png.size() - 12) + chunk + png.right(12);
}

// Without a parsed data URL this returns marker text, which matches no fixture and decodes to a
// null image, so a comparison fails instead of the test reading an empty optional.
QByteArray bytesOf(const Attachment& attachment) {
    const auto parsed = DataURL::parse(attachment.dataUrl.value_or(QString()));
    return parsed ? parsed->bytes : QByteArray("<not a data URL>");
}

} // namespace

class TestAttachments : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    QUrl write(const QString& name, const QByteArray& bytes) {
        // The QFile is closed and flushed when it goes out of scope on return, so the caller gets
        // the URL of a complete file. A failure here ends the run, since no result after it would
        // mean anything.
        QFile file(dir->filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("could not write a fixture");
        return QUrl::fromLocalFile(file.fileName());
    }

    // A file of `size` bytes that takes no room: nothing is ever written into it.
    QUrl sparse(const QString& name, qint64 size) {
        QFile file(dir->filePath(name));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            qFatal("could not make a sparse fixture");
        return QUrl::fromLocalFile(file.fileName());
    }

    // Hands the error back as a value so that a test can look at its kind, text and name. Other
    // exceptions pass through, and a load() that succeeds throws too, so it can't be mistaken for
    // a refusal.
    static AttachmentError failureOf(const QUrl& url) {
        try {
            Attachments::load(url);
        } catch (const AttachmentError& error) {
            return error;
        }
        throw std::runtime_error("load() did not fail");
    }

private slots:
    // Qt Test calls this before each data row, not just each test, so rows that reuse a name such
    // as big.png start in an empty directory. Replacing the pointer also deletes the directory
    // before it.
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    void theSizeLimitDecides_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("asItIs");
        QTest::newRow("PNG of exactly 8 MiB") << "big.png" << limit << true;
        QTest::newRow("PNG one byte over") << "big.png" << limit + 1 << false;
        QTest::newRow("PDF of exactly 8 MiB") << "doc.pdf" << limit << true;
    }
    void theSizeLimitDecides() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(bool, asItIs);
        const QByteArray bytes = name.endsWith(".png") ? pngOfSize(size) : QByteArray(size, '%');
        // Checks the fixture itself: one byte off and the row would test the wrong side of the
        // limit.
        QCOMPARE(bytes.size(), size);
        const Attachment attachment = Attachments::load(write(name, bytes));
        QCOMPARE(attachment.name, name);
        QCOMPARE(attachment.mediaType, Attachments::mediaTypeFor(name));
        QVERIFY(!attachment.fileId && !attachment.dropped);
        if (asItIs) {
            QVERIFY(bytesOf(attachment) == bytes);
            return;
        }
        // Re-encoded: the same picture in far fewer bytes.
        const QImage sent = QImage::fromData(bytesOf(attachment));
        QCOMPARE(sent.size(), QSize(4, 4));
        QCOMPARE(sent.pixelColor(2, 2), QColor(Qt::red));
        // Decoding and encoding again loses the padding chunk, which was nearly all of the file,
        // and 16 red pixels take very little.
        QVERIFY(bytesOf(attachment).size() < 1000);
    }

    void otherImagesAreConverted_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("sentName");
        QTest::addColumn<QString>("sentType");
        QTest::newRow("small TIFF") << "scan.tiff" << QSize(64, 48) << "scan.png"
                                    << "image/png";
        QTest::newRow("a.b.tiff") << "a.b.tiff" << QSize(64, 48) << "a.b.png"
                                  << "image/png";
        // 2000 × 1500 pixels of noise at 3 bytes each are 9,000,000 bytes, over the limit of
        // 8,388,608, so PNG won't do. Both sides are below 2,560, so the JPEG keeps its size.
        QTest::newRow("TIFF whose PNG is over 8 MiB") << "photo.tiff" << QSize(2000, 1500) << "photo.jpg"
                                                      << "image/jpeg";
    }
    void otherImagesAreConverted() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QString, sentName);
        QFETCH(QString, sentType);
        const QImage image = noise(size.width(), size.height());
        const Attachment attachment = Attachments::load(write(name, encode(image, "tiff")));
        QCOMPARE(attachment.name, sentName);
        QCOMPARE(attachment.mediaType, sentType);
        QVERIFY(attachment.dataUrl->startsWith("data:" + sentType + ";base64,"));
        const QImage sent = QImage::fromData(bytesOf(attachment));
        QCOMPARE(sent.size(), size);
        // Only PNG is lossless, so only there can the pixels be compared. The conversion is needed
        // because images in different formats don't compare equal, and the decoder may choose
        // another than RGB32.
        if (sentType == u"image/png")
            QCOMPARE(sent.convertToFormat(QImage::Format_RGB32), image);
    }

    void refusedFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        using Kind = AttachmentError::Kind;
        // The content is a real PNG, so this row shows that the name decides the type, not the
        // bytes.
        QTest::newRow("a PNG without an extension")
            << "photo"
            << "png" << int(Kind::Unsupported) << "photo isn’t a supported file. Attach images or PDFs.";
        QTest::newRow("text") << "notes.txt"
                              << "text" << int(Kind::Unsupported)
                              << "notes.txt isn’t a supported file. Attach images or PDFs.";
        QTest::newRow("HEIC, which nothing here decodes")
            << "photo.heic"
            << "text" << int(Kind::Unsupported)
            << "photo.heic isn’t a supported file. Attach images or PDFs.";
        QTest::newRow("PDF one byte over") << "doc.pdf"
                                           << "over" << int(Kind::TooLarge) << "doc.pdf is over 8 MB.";
        // An image over the limit may still be made smaller, so its size alone doesn't refuse it.
        // These zero bytes can't be decoded, which makes it Unsupported where the PDF of the same
        // size is TooLarge.
        QTest::newRow("an undecodable PNG over 8 MiB")
            << "broken.png"
            << "over" << int(Kind::Unsupported)
            << "broken.png isn’t a supported file. Attach images or PDFs.";
        QTest::newRow("a file that is not there")
            << "gone.png"
            << "none" << int(Kind::Unreadable) << "Couldn’t read gone.png.";
        QTest::newRow("a folder") << "folder.png"
                                  << "folder" << int(Kind::Unreadable) << "Couldn’t read folder.png.";
        // The type is judged before the size: this is far over the limit and yet Unsupported.
        QTest::newRow("a 4 GB video")
            << "film.mp4"
            << "4GB" << int(Kind::Unsupported) << "film.mp4 isn’t a supported file. Attach images or PDFs.";
        QTest::newRow("a 4 GB PDF") << "huge.pdf"
                                    << "4GB" << int(Kind::TooLarge) << "huge.pdf is over 8 MB.";
        QTest::newRow("a 4 GB PNG of nothing")
            << "huge.png"
            << "4GB" << int(Kind::Unsupported) << "huge.png isn’t a supported file. Attach images or PDFs.";
    }
    void refusedFiles() {
        QFETCH(QString, name);
        QFETCH(QString, fixture);
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The "none" fixture matches no branch below, so its URL keeps pointing at a file that was
        // not made.
        QUrl url = QUrl::fromLocalFile(dir->filePath(name));
        // The 4LL matters in the last branch: 4 << 30 doesn't fit an int. The size is 2^32, which
        // would read as 0 if it were cut to 32 bits anywhere on the way.
        if (fixture == u"png")
            url = write(name, pngOfSize(200));
        else if (fixture == u"text")
            url = write(name, "Dear diary,\n");
        else if (fixture == u"over")
            url = write(name, QByteArray(limit + 1, '\0'));
        else if (fixture == u"folder")
            QVERIFY(QDir(dir->path()).mkdir(name));
        else if (fixture == u"4GB")
            url = sparse(name, 4LL << 30);

        // Started after the fixture is in place, so the time to write it isn't counted.
        QElapsedTimer timer;
        timer.start();
        const AttachmentError error = failureOf(url);
        // Refused by name and size, unread: milliseconds even for gigabytes.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + " ms"));
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.description(), text);
        QCOMPARE(error.name(), name);
    }

    void imagesNeedingJpegKeepTheirLongerSideAtMost2560_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("sent");
        QTest::newRow("2,560 wide stays") << QSize(2560, 1200) << QSize(2560, 1200);
        // The shorter side is rounded down: 1200 × 2560 / 2561 is 1199.53 and gives 1199.
        QTest::newRow("2,561 wide is scaled") << QSize(2561, 1200) << QSize(2560, 1199);
        QTest::newRow("2,561 high is scaled") << QSize(1200, 2561) << QSize(1199, 2560);
        // Where doubles would put the longer side a hair under 2,560.
        QTest::newRow("4,183 wide is scaled") << QSize(4183, 700) << QSize(2560, 428);
    }
    void imagesNeedingJpegKeepTheirLongerSideAtMost2560() {
        QFETCH(QSize, size);
        QFETCH(QSize, sent);
        const Attachment attachment =
            Attachments::from(noise(size.width(), size.height()), "Pasted image.png");
        QCOMPARE(attachment.name, QString("Pasted image.jpg"));
        QCOMPARE(attachment.mediaType, QString("image/jpeg"));
        QCOMPARE(QImage::fromData(bytesOf(attachment)).size(), sent);
    }

    void aPastedImageThatFitsStaysPng() {
        // About 180,000 bytes of noise, well under the limit, so both name and pixels must come
        // through unchanged.
        const QImage image = noise(300, 200);
        const Attachment attachment = Attachments::from(image, "Pasted image.png");
        QCOMPARE(attachment.name, QString("Pasted image.png"));
        QCOMPARE(attachment.mediaType, QString("image/png"));
        QCOMPARE(QImage::fromData(bytesOf(attachment)).convertToFormat(QImage::Format_RGB32), image);
    }

    void transparencyTurnsWhiteInJpeg() {
        // Too large for PNG; its left third is fully transparent.
        QImage image = noise(2400, 1800, QImage::Format_ARGB32);
        // The noise left over is 1600 × 1800 × 3 = 8,640,000 bytes, still too much for PNG even if
        // the clear part shrinks to nothing. Clear pixels are black underneath, so merely dropping
        // the alpha would turn them black.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < 800; ++x)
                image.setPixel(x, y, 0x00000000u);
        const Attachment attachment = Attachments::from(image, "Dropped image.png");
        QCOMPARE(attachment.mediaType, QString("image/jpeg"));
        const QImage sent = QImage::fromData(bytesOf(attachment));
        // At 2,400 wide the picture isn't scaled, so these points still lie in the clear third.
        // The margin down to 245 allows for JPEG losses.
        for (const QPoint at : {QPoint(10, 10), QPoint(400, 900), QPoint(790, 1790)}) {
            const QColor c = sent.pixelColor(at);
            QVERIFY2(c.red() > 245 && c.green() > 245 && c.blue() > 245, qPrintable(c.name()));
        }
    }

    void unreadableImages() {
        // A null image has no pixels to encode.
        QVERIFY(expectUnreadable(QImage(), "Pasted image.png"));
        // So narrow that scaling leaves no pixel on one side.
        QVERIFY(expectUnreadable(noise(3'000'000, 1), "Line.png"));
    }

    void eightFilesGiveSixAndTwoToasts() {
        const auto service = apptest::startService();
        QVERIFY(service);
        // Declared after the service it is built on, so it is destroyed first.
        apptest::ModelRig rig(*service, QString());
        AppModel* model = rig.model.get();
        QList<QUrl> urls;
        for (int i = 1; i <= 8; ++i)
            urls.append(write(QString("photo%1.png").arg(i), pngOfSize(100 + i)));
        QSignalSpy toasts(model, &AppModel::toastShown);
        QSignalSpy changes(model, &AppModel::draftFilesChanged);
        model->attach(urls);
        QStringList names;
        for (const Attachment& file : model->draftFiles())
            names.append(file.name);
        QCOMPARE(names, QStringList({"photo1.png", "photo2.png", "photo3.png", "photo4.png", "photo5.png",
                                     "photo6.png"}));
        // One signal for each file taken in, not one for the whole batch; likewise each of the two
        // refused files has its own toast.
        QCOMPARE(changes.size(), 6);
        QCOMPARE(toasts.size(), 2);
        for (const auto& toast : toasts)
            QCOMPARE(toast[0].toString(), QString("Attach up to 6 files per message."));
        QCOMPARE(model->toast(), std::optional<QString>("Attach up to 6 files per message."));

        // A pasted image when the draft is full: the caller hears of it.
        bool refused = false;
        // attach() turns failures into toasts, but add() throws, so this caller has to catch the
        // error itself.
        try {
            model->add(Attachments::from(noise(8, 8), "Pasted image.png"));
        } catch (const AttachmentError& error) {
            refused = error.kind() == AttachmentError::Kind::TooMany;
        }
        QVERIFY(refused);
        QCOMPARE(model->draftFiles().size(), 6);

        // A failed file among others: those before and after it still come in.
        model->setDraftFiles({});
        // The spy keeps counting across both halves of the test, so the earlier toasts must go
        // before the new one is counted.
        toasts.clear();
        // The GIF is nothing but its six-byte signature and is still accepted: a small file of a
        // type sent as it is isn't decoded.
        model->attach(
            {write("first.png", pngOfSize(120)), write("notes.txt", "hello"), write("last.gif", "GIF89a")});
        QCOMPARE(model->draftFiles().size(), 2);
        QCOMPARE(model->draftFiles().value(0).name, QString("first.png"));
        QCOMPARE(model->draftFiles().value(1).mediaType, QString("image/gif"));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(),
                 QString("notes.txt isn’t a supported file. Attach images or PDFs."));
    }

    void thePickerOffersImagesAndPdfs() {
        QCOMPARE(Attachments::pickerTypes(),
                 QStringList({"image/png", "image/jpeg", "image/webp", "image/gif", "application/pdf",
                              "image/heic", "image/tiff", "image/*"}));
        const QStringList patterns = Attachments::pickerPatterns();
        for (const char* pattern :
             {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif", "*.pdf", "*.tiff", "*.bmp"})
            QVERIFY2(patterns.contains(pattern), qPrintable(pattern));
        QVERIFY(!patterns.contains("*.txt"));
        QCOMPARE(patterns.value(0), QString("*.png"));
    }

private:
    // Returns a bool because QVERIFY leaves its function with a plain return, which a function
    // with a result can't do. No error at all also counts as false.
    static bool expectUnreadable(const QImage& image, const QString& name) {
        try {
            Attachments::from(image, name);
        } catch (const AttachmentError& error) {
            return error.kind() == AttachmentError::Kind::Unreadable &&
                   error.description() == "Couldn’t read " + name + ".";
        }
        return false;
    }
};

QTEST_MAIN(TestAttachments)
#include "tst_attachments.moc"
