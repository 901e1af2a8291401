#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace tesmor {

// A pass that must never overlap itself, the one way such a loop is written: run() starts the
// loop when none runs; asked while one runs, it only sets the "again" flag, and the running loop
// makes one more pass when the current one ends, however many requests came meanwhile.
//
// The loop's state is shared with the loop itself, so the owner may be destroyed, or detach()
// the loop, while a pass is under way: the pass then ends on its own checks, and the loop after
// it. The pass should hold its owner weakly and catch its own failures; one that escapes is
// logged as "[Tesmor] <what>: ..." and the loop goes on. Main thread only.
class SingleFlight {
public:
    using Pass = std::function<QCoro::Task<>()>;

    explicit SingleFlight(QString what = QStringLiteral("a pass failed"));

    // Runs `pass`, and again for as long as "again" was asked during it. When a loop runs
    // already, sets "again" and returns at once. The task ends when the loop it started ends.
    QCoro::Task<> run(Pass pass);

    bool isRunning() const { return m_state->running; }
    bool isAgainAsked() const { return m_state->again; }
    // Forgets a further pass asked for so far; the pass under way goes on.
    void dropAgain() { m_state->again = false; }
    // Lets the running loop end after its current pass, for nobody to ask it again: the next
    // run() starts a loop of its own at once (work for another account, say, while the old pass
    // winds down on its own staleness checks).
    void detach();

private:
    struct State {
        bool running = false;
        bool again = false;
    };
    static QCoro::Task<> loop(std::shared_ptr<State> state, Pass pass, QString what);

    std::shared_ptr<State> m_state;
    QString m_what;
};

} // namespace tesmor
