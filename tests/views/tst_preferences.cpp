/*
 * Runs Preferences against a settings file in a temporary directory that is replaced before each
 * test, so one test's writes cannot reach the next. The data-driven test picks a key by name,
 * works through its getter, setter and signal as one Key value, then reads the file back with
 * plain QSettings and with a second Preferences. The other tests cover the defaults, the text form
 * of the folder ids and the binary window geometry.
 */
#include "views/Preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace tesmor;

namespace {

// One key of the preferences, reached through its own accessors and signal.
struct Key {
    std::function<QString(const Preferences&)> get;
    std::function<void(Preferences&, const QString&)> set;
    // Kept as a plain member pointer because QSignalSpy takes the signal in that form; a
    // std::function could not be connected to.
    void (Preferences::*changed)();
};

// A name without a branch falls through to the collapsed folders, so a new key in the data rows
// needs its own branch here.
Key keyNamed(const QString& name) {
    if (name == "appearance")
        return {&Preferences::appearance, &Preferences::setAppearance, &Preferences::appearanceChanged};
    if (name == "settings.tab")
        return {&Preferences::settingsTab, &Preferences::setSettingsTab, &Preferences::settingsTabChanged};
    return {&Preferences::collapsedFolders, &Preferences::setCollapsedFolders,
            &Preferences::collapsedFoldersChanged};
}

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString file() const { return dir->filePath("settings.ini"); }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    void nothingStoredReadsAsTheDefaults() {
        Preferences p(file());
        QCOMPARE(p.appearance(), QString("system"));
        QCOMPARE(p.settingsTab(), QString("general"));
        QCOMPARE(p.collapsedFolders(), QString());
        QVERIFY(p.collapsedFolderIds().isEmpty());
        QVERIFY(p.windowGeometry().isEmpty());
    }

    void eachKeySignalsItsOwnChangesOnly_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("defaultValue");
        QTest::newRow("appearance") << "appearance"
                                    << "dark"
                                    << "system";
        QTest::newRow("appearance, unknown text kept") << "appearance"
                                                       << "Dark"
                                                       << "system";
        QTest::newRow("settings tab") << "settings.tab"
                                      << "privacy"
                                      << "general";
        // The comma matters: an INI value with a bare comma reads back as a list, so the raw read
        // shows that the text was stored as one string.
        QTest::newRow("collapsed folders") << "sidebar.collapsedFolders"
                                           << "f1,f2"
                                           << "";
    }
    void eachKeySignalsItsOwnChangesOnly() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, defaultValue);
        Preferences p(file());
        QSignalSpy appearance(&p, &Preferences::appearanceChanged);
        QSignalSpy tab(&p, &Preferences::settingsTabChanged);
        QSignalSpy folders(&p, &Preferences::collapsedFoldersChanged);
        const Key k = keyNamed(key);
        QSignalSpy own(&p, k.changed);

        // Writing the default over nothing stored changes nothing anyone can see.
        k.set(p, defaultValue);
        QCOMPARE(own.count(), 0);
        k.set(p, value);
        QCOMPARE(k.get(p), value);
        QCOMPARE(own.count(), 1);
        k.set(p, value);
        QCOMPARE(own.count(), 1);
        // own watches the same signal as one of these three spies, so a sum of 1 means that the
        // other two stayed silent.
        QCOMPARE(appearance.count() + tab.count() + folders.count(), 1);

        // Written through under the key's own name: the next start reads it back.
        QSettings raw(file(), QSettings::IniFormat);
        QCOMPARE(raw.value(key).toString(), value);
        Preferences again(file());
        QCOMPARE(k.get(again), value);
    }

    void collapsedFoldersAreSortedIdsJoinedByCommas() {
        Preferences p(file());
        QSignalSpy changed(&p, &Preferences::collapsedFoldersChanged);
        // UTF-16 order: capitals before small letters, "ä" after both.
        p.setCollapsedFolderIds({"b", "a", "Z", QString::fromUtf8("ä"), "a10", "a9"});
        // "a10" comes before "a9" because the ids are compared as text: "1" is less than "9".
        QCOMPARE(p.collapsedFolders(), QString::fromUtf8("Z,a,a10,a9,b,ä"));
        QCOMPARE(changed.count(), 1);
        // The same set again writes the same text: no change.
        p.setCollapsedFolderIds({"a9", "a10", "b", "Z", QString::fromUtf8("ä"), "a"});
        QCOMPARE(changed.count(), 1);

        // The empty parts around the stray commas do not become ids.
        p.setCollapsedFolders(",a,,b,");
        QCOMPARE(p.collapsedFolderIds(), (QSet<QString>{"a", "b"}));
        p.setCollapsedFolderIds({});
        QCOMPARE(p.collapsedFolders(), QString());
    }

    void theWindowFrameIsKept() {
        // The length is given because the text holds a zero byte: 11 + 1 + 11 = 23. Without it the
        // array would end after "frame bytes".
        const QByteArray frame("frame bytes\0with a zero", 23);
        {
            // The block destroys the writer before a new object reads the geometry.
            Preferences p(file());
            p.setWindowGeometry(frame);
        }
        QCOMPARE(Preferences(file()).windowGeometry(), frame);
    }
};

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
