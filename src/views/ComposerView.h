#pragma once

#include "api/TesmorAPI.h"
#include "app/VoiceRecorder.h"
#include "views/ComposerState.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QShortcut;
class QStackedWidget;

namespace tesmor {

class AppModel;
class AttachmentChip;
class ComposerTextView;
class FilePicker;
class IconButton;
class RecordingRow;

// What a composer is given besides the model: the file picker and how to make its recorder.
// Tests give a picker of their own and recorders on a fake backend.
struct ComposerServices {
    FilePicker* picker = nullptr;                                 // none: the desktop's file dialog
    std::function<std::shared_ptr<VoiceRecorder>()> makeRecorder; // none: the microphone
};

// The card in which the next message is written: the pending attachments, the text area (or,
// while dictating, the recording row) and the action row. The draft and the attachments live
// in the model; the composer owns only its text's measured height and its own recorder.
//
// The recorder is shared with the transcription it starts, so a transcription that outlives
// the composer still finishes the recorder. A composer that goes away while recording stops the
// recording and keeps nothing, and so does an account change while it records.
class ComposerView : public QWidget {
    Q_OBJECT

public:
    ComposerView(AppModel* model, bool large, ComposerServices services = {}, QWidget* parent = nullptr);
    ~ComposerView() override;

    bool isLarge() const { return m_large; }
    bool canSend() const;
    ComposerControls controls() const;

    // Opens the file picker; what is chosen is attached, and the focus comes back to the text
    // either way.
    void pickFiles();
    // Starts a recording, or discards the one in progress.
    void toggleVoice();
    // Ends the recording and has it transcribed into the draft. A second call while the first
    // is still ending the recording does nothing.
    void finishVoice();

    VoiceRecorder* recorder() const { return m_recorder.get(); }
    ComposerTextView* textView() const { return m_text; }
    QLabel* placeholder() const { return m_placeholder; }
    RecordingRow* recordingRow() const { return m_row; }
    IconButton* attachButton() const { return m_attach; }
    IconButton* dictateButton() const { return m_dictate; }
    QAbstractButton* sendButton() const { return m_send; }
    QAbstractButton* stopButton() const { return m_stop; }
    QAbstractButton* useButton() const { return m_use; }
    QWidget* transcribingMark() const { return m_loading; }
    // The chips, in the order of the attachments.
    QList<AttachmentChip*> chips() const { return m_chips; }
    int textAreaHeight() const;

    // Room around the card for its shadow.
    static QMargins shadowMargins();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void refreshChips();
    void dropChip(AttachmentChip* chip);
    void refreshTextArea();
    void pasteImage(const QImage& image);
    void ownerChanged();

    static QCoro::Task<> startRecording(QPointer<AppModel> model, std::shared_ptr<VoiceRecorder> recorder);
    static QCoro::Task<> discardRecording(std::shared_ptr<VoiceRecorder> recorder);
    static QCoro::Task<> transcribe(QPointer<ComposerView> view, QPointer<AppModel> model,
                                    std::shared_ptr<VoiceRecorder> recorder, std::optional<QString> owner,
                                    TesmorAPI api);

    QPointer<AppModel> m_model;
    const bool m_large;
    ComposerServices m_services;
    std::unique_ptr<FilePicker> m_ownPicker;
    std::shared_ptr<VoiceRecorder> m_recorder;
    bool m_finishing = false;
    int m_height;

    QScrollArea* m_strip = nullptr;
    QWidget* m_chipRow = nullptr;
    QHBoxLayout* m_chipLayout = nullptr;
    QList<AttachmentChip*> m_chips;
    QList<Attachment> m_chipFiles;
    QStackedWidget* m_middle = nullptr;
    QWidget* m_textArea = nullptr;
    ComposerTextView* m_text = nullptr;
    QLabel* m_placeholder = nullptr;
    RecordingRow* m_row = nullptr;
    IconButton* m_attach = nullptr;
    IconButton* m_dictate = nullptr;
    QAbstractButton* m_use = nullptr;
    QWidget* m_loading = nullptr;
    QAbstractButton* m_stop = nullptr;
    QAbstractButton* m_send = nullptr;
    QShortcut* m_useShortcut = nullptr;
};

} // namespace tesmor
