/*
 * Keeps a DevService on a second thread and reaches it through blocking calls queued to an anchor
 * object there. The caller waits for each call, so the listening flag and address are set before
 * the constructor returns.
 */
#include "common/ServiceThread.h"

namespace testsupport {

ServiceThread::ServiceThread() {
    m_thread.setObjectName(QStringLiteral("devservice"));
    m_thread.start();
    m_anchor = new QObject;
    m_anchor->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        m_anchor,
        [this] {
            m_service = new DevService;
            m_listening = m_service->start();
            m_base = m_service->baseURL();
        },
        Qt::BlockingQueuedConnection);
}

ServiceThread::~ServiceThread() {
    // Both objects are deleted on their own thread, before its event loop is told to quit.
    QMetaObject::invokeMethod(
        m_anchor,
        [this] {
            delete m_service;
            delete m_anchor;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QUrl ServiceThread::url(const QString& pathAndQuery) const {
    const QString tail = pathAndQuery.startsWith('/') ? pathAndQuery : '/' + pathAndQuery;
    return QUrl(m_base.toString() + tail);
}

void ServiceThread::run(const std::function<void(DevService&)>& fn) {
    QMetaObject::invokeMethod(
        m_anchor, [this, &fn] { fn(*m_service); }, Qt::BlockingQueuedConnection);
}

} // namespace testsupport
