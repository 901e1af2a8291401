#include "DevService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    // The service never shows a window; it should start on a machine without a display too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Local development stand-in for the Tesmor service and its identity provider.");
    parser.addHelpOption();
    QCommandLineOption portOption("port", "Port to listen on (127.0.0.1 only).", "N", "0");
    parser.addOption(portOption);
    parser.process(app);

    // A port is 0 (any free one) to 65535, written in digits; anything else would quietly
    // listen somewhere the caller did not ask for.
    const QString portText = parser.value(portOption);
    bool isNumber =
        !portText.isEmpty() && portText.size() <= 5 &&
        std::all_of(portText.begin(), portText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const uint port = isNumber ? portText.toUInt(&isNumber) : 0;
    if (!isNumber || port > 65535) {
        std::fprintf(stderr, "tesmor-devservice: --port takes a number from 0 to 65535, not \"%s\"\n",
                     portText.toLocal8Bit().constData());
        return 2;
    }

    DevService service;
    if (!service.start(quint16(port))) {
        std::fprintf(stderr, "tesmor-devservice: could not listen\n");
        return 1;
    }
    std::printf("%s\n", service.baseURL().toString().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
