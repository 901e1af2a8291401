/*
 * Captures nest through one shared pointer to the innermost, so they must be destroyed in reverse
 * order of creation.
 */
#include "common/TestSupport.h"

namespace testsupport {

namespace {
LogCapture* current = nullptr;
}

LogCapture::LogCapture()
    : m_outer(current) {
    current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    current = m_outer;
}

QStringList LogCapture::starting(const QString& start) const {
    QStringList out;
    for (const QString& line : m_lines)
        if (line.startsWith(QStringLiteral("[Tesmor] ") + start))
            out.append(line);
    return out;
}

// Lines go to the innermost capture and are not passed on to the previous handler.
void LogCapture::handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (current)
        current->m_lines.append(text);
}

} // namespace testsupport
