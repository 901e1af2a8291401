#pragma once

#include <QtGlobal>
#include <memory>

namespace tesmor {

// The staleness guard, the one way work that outlives what it began for is told so. An owner
// keeps a Generation and bumps it whenever what its work belongs to changes (a new account, a new
// session); work takes a stamp when it begins and, after every co_await, writes nothing unless
// its stamp is still current. Destroying the generation makes every stamp stale, so a current
// stamp also says that the owner is alive. Main thread only.
class Generation {
public:
    class Stamp {
    public:
        Stamp() = default; // stale
        bool isCurrent() const { return m_counter && *m_counter == m_value; }

    private:
        friend class Generation;
        Stamp(std::shared_ptr<const quint64> counter, quint64 value)
            : m_counter(std::move(counter))
            , m_value(value) {}
        std::shared_ptr<const quint64> m_counter;
        quint64 m_value = 0;
    };

    Generation()
        : m_counter(std::make_shared<quint64>(0)) {}
    ~Generation() { bump(); }
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;

    Stamp stamp() const { return Stamp(m_counter, *m_counter); }
    // Every stamp taken before goes stale.
    void bump() { ++*m_counter; }

private:
    std::shared_ptr<quint64> m_counter;
};

} // namespace tesmor
