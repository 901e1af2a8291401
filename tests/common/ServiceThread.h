#pragma once

// The development service on a thread of its own, for benchmarks that measure the client's
// thread alone: the service's work (writing the scripted pieces, pacing them) is not counted
// against the client.

#include "devservice/DevService.h"

#include <QThread>
#include <functional>

namespace testsupport {

class ServiceThread {
public:
    ServiceThread();
    ~ServiceThread();
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    bool isListening() const { return m_listening; }
    QUrl baseURL() const { return m_base; }
    QUrl url(const QString& pathAndQuery) const;

    // Runs `fn` with the service on the service's thread and returns when it has run.
    void run(const std::function<void(DevService&)>& fn);

private:
    QThread m_thread;
    QObject* m_anchor = nullptr; // lives on the service's thread
    DevService* m_service = nullptr;
    bool m_listening = false;
    QUrl m_base;
};

} // namespace testsupport
