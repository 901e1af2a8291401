/*
 * Serves polled media jobs, transcription and speech, using other modules of the service where
 * they are present. job() advances a shared DevJob with each poll until it fails or completes,
 * then puts the result into FilesModule so the client can fetch it by fileId. transcribe() and
 * speech() answer at once, after charge() has taken the credits through AccountModule.
 */
#include "MediaModule.h"

#include "AccountModule.h"
#include "DevJobs.h"
#include "FilesModule.h"

#include <QJsonObject>
#include <QtEndian>

namespace {

DevReply unauthorized() {
    return DevReply::json(401, QJsonObject{{"error", "Unauthorized"}});
}

DevReply insufficientCredits() {
    return DevReply::json(402,
                          QJsonObject{{"error", "You’re out of credits."}, {"code", "INSUFFICIENT_CREDITS"}});
}

} // namespace

void MediaModule::install(DevService& service) {
    m_service = &service;
    // The handlers outlive the loop, so each one captures its own copy of kind.
    for (const QString& kind : {QStringLiteral("video"), QStringLiteral("music")})
        service.route("GET", "/api/" + kind, [this, kind](const DevRequest& r) { return job(kind, r); });
    service.route("POST", "/api/transcribe", [this](const DevRequest& r) { return transcribe(r); });
    service.route("POST", "/api/speech", [this](const DevRequest& r) { return speech(r); });
}

// Without an AccountModule everything is free. Callers charge after validating, so a rejected
// request costs nothing.
bool MediaModule::charge(const QString& account, int credits) {
    auto* accounts = m_service->module<AccountModule>();
    return !accounts || accounts->spend(account, credits);
}

DevReply MediaModule::job(const QString& kind, const DevRequest& request) {
    if (!request.account)
        return unauthorized();
    // Taken by reference so that the poll count, file and id set below are still there on the next
    // poll.
    auto& jobs = devJobs(*m_service)->jobs;
    const auto it = jobs.find(request.query.queryItemValue("job", QUrl::FullyDecoded));
    // A job of the other kind or of another account answers like an unknown id. One registered
    // without an account is open to any signed-in account.
    if (it == jobs.end() || it->kind != kind || (it->account && it->account != request.account))
        return DevReply::json(404, QJsonObject{{"error", "Job not found"}});
    DevJob& job = *it;
    // The current poll is counted first: with pollsUntilDone at 2, the first two polls are pending
    // and the third gets the outcome.
    if (++job.polls <= job.pollsUntilDone)
        return DevReply::json(200, QJsonObject{{"status", "pending"}});
    if (job.failWith)
        return DevReply::json(200, QJsonObject{{"status", "error"}, {"message", *job.failWith}});
    // A job registered without a file still finishes with a small one of its kind.
    if (job.fileBytes.isEmpty()) {
        // The explicit length is needed because the literal contains zero bytes, where a C string
        // would end. It is split after \x18 because the hex escape would otherwise take in the "f"
        // that follows.
        job.fileBytes = kind == u"music" ? silence(1000)
                                         : QByteArray("\0\0\0\x18"
                                                      "ftypmp42\0\0\0\0mp42isom",
                                                      24);
        job.mediaType = kind == u"music" ? QStringLiteral("audio/wav") : QStringLiteral("video/mp4");
    }
    auto* files = m_service->module<FilesModule>();
    // Stored once; later polls find fileId set and report the same file again.
    if (!job.fileId && files)
        job.fileId = files->store(*request.account, job.fileBytes, job.mediaType.toUtf8());
    QJsonObject out{{"status", "completed"}, {"mediaType", job.mediaType}};
    if (job.fileId)
        out.insert("fileId", *job.fileId);
    if (job.lyrics)
        out.insert("lyrics", *job.lyrics);
    return DevReply::json(200, out);
}

DevReply MediaModule::transcribe(const DevRequest& request) {
    if (!request.account)
        return unauthorized();
    if (request.body.isEmpty())
        return DevReply::json(400, QJsonObject{{"error", "No audio was sent."}});
    // A prefix match, so parameters after the type, as in "audio/webm;codecs=opus", are accepted.
    if (!request.header("Content-Type").startsWith("audio/"))
        return DevReply::json(415, QJsonObject{{"error", "That isn’t audio."}});
    if (!charge(*request.account, transcriptionCost))
        return insufficientCredits();
    return DevReply::json(200, QJsonObject{{"text", transcript}});
}

DevReply MediaModule::speech(const DevRequest& request) {
    if (!request.account)
        return unauthorized();
    const QJsonValue text = request.json().toObject().value("text");
    if (!text.isString())
        return DevReply::json(400, QJsonObject{{"error", "Nothing to read aloud."}});
    if (!charge(*request.account, speechCost))
        return insufficientCredits();
    // Longer text, longer audio; capped so a long answer stays a small file.
    const int ms = int(std::min<qsizetype>(200 + text.toString().size() * 10, 3000));
    // An empty text gives 200 ms, 100 characters give 1200 ms, and from 280 characters on the clip
    // stays at 3000 ms.
    return DevReply::text(200, silence(ms), "audio/wav");
}

// Builds a complete WAV file with one byte per sample, so the sample count doubles as the data
// size: 1000 ms gives 8000 samples and, with the 44-byte header, 8044 bytes. ms must lie between 0
// and 536870, as the unsigned 32-bit product wraps outside that range.
QByteArray MediaModule::silence(int ms) {
    const quint32 rate = 8000;
    const quint32 samples = rate * quint32(ms) / 1000;
    QByteArray out;
    // WAV numbers are little-endian, so the bytes are ordered explicitly and don't depend on the
    // host.
    const auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    const auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    out.append("RIFF");
    // The RIFF size leaves out its own tag and size field, eight bytes, which leaves 36 of the 44
    // header bytes plus the samples.
    u32(36 + samples);
    out.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(rate);
    u32(rate); // bytes per second
    u16(1);    // block align
    u16(8);    // bits per sample
    out.append("data");
    u32(samples);
    out.append(QByteArray(qsizetype(samples), char(0x80))); // 8-bit PCM is unsigned: 0x80 is silence
    return out;
}
