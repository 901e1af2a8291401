#pragma once

#include <QByteArray>
#include <QUrl>

class QObject;
class QWebEngineProfile;

namespace tesmor {

class BundleSchemeHandler;

// The application's own URL scheme: the transcript page and its files under any host but
// "file", the service's cached files under host "file" (BundleSchemeHandler).
inline const QByteArray kRendererScheme = QByteArrayLiteral("tesmor-app");

// "tesmor-app://renderer/index.html", the transcript page.
QUrl rendererPageUrl();

// True for the transcript page's own address ("tesmor-app://renderer/index.html", also written
// "tesmor-app://renderer/" or without the slash), whatever fragment it carries.
bool isRendererPage(const QUrl& url);

// The transcript's profile: off the record, without an HTTP cache (Qt 6.4 lets the scheme send
// no Cache-Control, so nothing it answers is kept), spell checking off, and `handler` answering
// "tesmor-app" (the profile takes it over). It must outlive every page made on it.
QWebEngineProfile* createTranscriptProfile(BundleSchemeHandler* handler, QObject* parent = nullptr);

// To be called once before the QApplication is made, by main() and by every test that uses the
// web engine: registers "tesmor-app" (a secure scheme with CORS, never a local one), makes the
// page's built-in resources available and lets the web engine share OpenGL contexts.
void registerRendererScheme();

} // namespace tesmor
