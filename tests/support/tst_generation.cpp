#include "support/Generation.h"

#include <QTest>

using namespace tesmor;

class TestGeneration : public QObject {
    Q_OBJECT
private slots:
    void stampsGoStaleWithABumpOrTheOwner() {
        Generation::Stamp kept;
        QVERIFY(!kept.isCurrent()); // a stamp of nothing is never current
        {
            Generation generation;
            const auto first = generation.stamp();
            QVERIFY(first.isCurrent());
            generation.bump();
            QVERIFY(!first.isCurrent());
            kept = generation.stamp();
            QVERIFY(kept.isCurrent());
            QVERIFY(generation.stamp().isCurrent());
        }
        // The owner is gone: what it handed out is stale, and reading it is safe.
        QVERIFY(!kept.isCurrent());
    }
};

QTEST_GUILESS_MAIN(TestGeneration)
#include "tst_generation.moc"
