// The writer thread: files written in the order they were handed over, a waiting snapshot
// replaced by a newer one of the same file, failures (and only they) reported back on the
// caller's thread, and what a write held freed on the writer's thread.

#include "support/Errors.h"
#include "support/FileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace tesmor;

namespace {

QByteArray contentsOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestFileWriter : public QObject {
    Q_OBJECT
private slots:
    void writesInOrderAndReplacesWhatStillWaits() {
        QTemporaryDir dir;
        FileWriter writer;
        const QString a = dir.filePath("a.json"), b = dir.filePath("b.json");
        QMutex lock;
        QStringList encoded; // on the writer's thread
        QObject context;
        QStringList failed;
        const auto job = [&](const QString& path, const QByteArray& bytes) {
            writer.write(
                path,
                [&lock, &encoded, bytes] {
                    {
                        QMutexLocker locked(&lock);
                        encoded.append(QString::fromLatin1(bytes));
                    }
                    QThread::msleep(50); // so that what follows is still waiting
                    return bytes;
                },
                &context, [&failed, bytes](const QString& error) { failed.append(bytes + "|" + error); });
        };
        job(a, "a1");
        QTRY_VERIFY([&] {
            QMutexLocker locked(&lock);
            return !encoded.isEmpty(); // a1 runs
        }());
        job(b, "b1");
        job(a, "a2"); // waits behind b1
        job(a, "a3"); // replaces a2 before its turn
        writer.waitForIdle();
        QCOMPARE(encoded, QStringList({"a1", "b1", "a3"}));
        QCOMPARE(contentsOf(a), QByteArray("a3"));
        QCOMPARE(contentsOf(b), QByteArray("b1"));
        QVERIFY(!writer.isBusy());
        // Writes that succeeded are not reported.
        QCoreApplication::processEvents();
        QVERIFY(failed.isEmpty());
    }

    // A snapshot a write held (its encoding and its failure report) and a value handed to
    // dispose() are freed on the writer's thread, after a success and after a replacement.
    void whatAWriteHeldIsFreedOnTheWritersThread() {
        QTemporaryDir dir;
        FileWriter writer;
        writer.setDelayForTesting(50);
        QMutex lock;
        QList<Qt::HANDLE> freedOn;
        struct Held {
            QMutex* lock;
            QList<Qt::HANDLE>* freedOn;
            ~Held() {
                QMutexLocker locked(lock);
                freedOn->append(QThread::currentThreadId());
            }
        };
        QObject context;
        const auto job = [&](const QString& name) {
            auto held = std::make_shared<Held>(&lock, &freedOn);
            writer.write(
                dir.filePath(name), [held] { return QByteArray("x"); }, &context, [held](const QString&) {});
        };
        job("a.json"); // runs, slowed down
        job("b.json"); // waits
        job("b.json"); // replaces the one waiting
        writer.dispose(std::make_shared<Held>(&lock, &freedOn));
        writer.waitForIdle();
        QTRY_VERIFY([&] {
            QMutexLocker locked(&lock);
            return freedOn.size() == 4;
        }());
        QMutexLocker locked(&lock);
        QVERIFY(!freedOn.contains(QThread::currentThreadId()));
    }

    void failuresAreReportedAndTheOldFileKept() {
        QTemporaryDir dir;
        FileWriter writer;
        const QString path = dir.filePath("kept.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        QObject context;
        QString error;
        writer.write(
            path, []() -> QByteArray { throw EncodingError("cannot encode"); }, &context,
            [&error](const QString& e) { error = e; });
        writer.waitFor(path);
        QTRY_COMPARE(error, QString("cannot encode"));
        QCOMPARE(contentsOf(path), QByteArray("old"));

        // A folder where the file should be: the write fails, and says so.
        const QString blocked = dir.filePath("blocked");
        QVERIFY(QDir().mkpath(blocked + "/inside"));
        QString second;
        writer.write(
            blocked, [] { return QByteArray("x"); }, &context, [&second](const QString& e) { second = e; });
        QTRY_VERIFY(!second.isEmpty());
    }

    void aGoneContextHearsNothing() {
        QTemporaryDir dir;
        FileWriter writer;
        bool called = false;
        auto* context = new QObject;
        writer.write(
            dir.filePath("x.json"), []() -> QByteArray { throw EncodingError("cannot encode"); }, context,
            [&called](const QString&) { called = true; });
        delete context;
        writer.waitForIdle();
        QTest::qWait(20);
        QVERIFY(!called);
        QVERIFY(!QFile::exists(dir.filePath("x.json")));
    }

    // Whatever is still queued when the writer goes is written first.
    void nothingQueuedIsDropped() {
        QTemporaryDir dir;
        {
            FileWriter writer;
            writer.setDelayForTesting(20);
            for (int i = 0; i < 5; ++i)
                writer.write(dir.filePath(QString("f%1").arg(i)), [i] { return QByteArray::number(i); });
        }
        for (int i = 0; i < 5; ++i)
            QCOMPARE(contentsOf(dir.filePath(QString("f%1").arg(i))), QByteArray::number(i));
    }
};

QTEST_GUILESS_MAIN(TestFileWriter)
#include "tst_filewriter.moc"
