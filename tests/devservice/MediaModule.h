#pragma once

#include "DevService.h"

// Media jobs, transcription and speech.
//
// - GET "/api/video?job=" and "/api/music?job=": the jobs of DevJobs.h, "pending" for their
//   first polls and then "completed" with a file stored under the account's files (or "error").
//   An unknown job, one of another kind or another account's is 404.
// - POST "/api/transcribe": audio in, {"text": ...} out.
// - POST "/api/speech": {"text": ...} in, a short WAV file out.
// Transcription and speech cost credits when the account module keeps a balance; an account
// without enough gets 402 with the code "INSUFFICIENT_CREDITS".
class MediaModule : public DevModule {
public:
    void install(DevService& service) override;

    QString transcript = QStringLiteral("Hello from the development service.");
    int speechCost = 2;
    int transcriptionCost = 1;

    // A valid WAV file of silence, about `ms` long (8 kHz, 8-bit mono).
    static QByteArray silence(int ms);

private:
    DevReply job(const QString& kind, const DevRequest& request);
    DevReply transcribe(const DevRequest& request);
    DevReply speech(const DevRequest& request);
    bool charge(const QString& account, int credits);

    DevService* m_service = nullptr;
};
