#include "DevService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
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

    DevService service;
    if (!service.start(quint16(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "tesmor-devservice: could not listen\n");
        return 1;
    }
    std::printf("%s\n", service.baseUrl().toString().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
