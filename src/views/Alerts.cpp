/*
 * Builds the app's small modal dialogs from one frame: a title, an optional message, optional
 * content and a row of buttons. The make functions assemble a dialog and return it without opening
 * it; an action button runs its action and then accepts, while Cancel rejects. Name fields are
 * separate widgets that hand their text to the model on submit(), and the folder field also
 * reports when its text becomes usable, so the button can follow. Cancel has to be added before a
 * destructive button to become the default.
 */
#include "views/Alerts.h"

#include "store/ChatStore.h"
#include "store/FolderStore.h"
#include "views/Ink.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesmor {

namespace {

QLabel* plainLabel(const QString& text, int pixels, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Names and service texts are never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    label->setFont(f);
    return label;
}

QLineEdit* textField(const QString& label, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    QFont f = field->font();
    f.setPixelSize(13);
    field->setFont(f);
    return field;
}

// The red of a destructive button's text, on either page.
QColor destructiveInk() {
    return Ink::tone() == Tone::Dark ? QColor(0xF8, 0x71, 0x71) : QColor(0xDC, 0x26, 0x26);
}

} // namespace

// ---- AlertDialog ----

AlertDialog::AlertDialog(const QString& title, QWidget* parent)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setAccessibleName(title);
    setFixedWidth(width);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(20, 20, 20, 16);
    m_column->setSpacing(8);
    // The dialog keeps to the layout's size hint, so it grows when a message is shown or content
    // is added.
    m_column->setSizeConstraint(QLayout::SetFixedSize);

    m_title = plainLabel(title, 13, QFont::DemiBold, this);
    m_title->setFixedWidth(width - 40);
    m_column->addWidget(m_title);

    m_message = plainLabel(QString(), 12, QFont::Normal, this);
    m_message->setFixedWidth(width - 40);
    // A hidden label takes no room in the layout until setMessage() gives it text.
    m_message->hide();
    m_column->addWidget(m_message);

    m_buttons = new QHBoxLayout;
    m_buttons->setContentsMargins(0, 8, 0, 0);
    m_buttons->setSpacing(8);
    // The stretch is item 0 and pushes the buttons to the right; addButton() counts on that
    // position.
    m_buttons->addStretch(1);
    m_column->addLayout(m_buttons);
    restyle();
}

void AlertDialog::setMessage(const QString& text) {
    m_message->setText(text);
    m_message->setAccessibleName(text);
    m_message->setVisible(!text.isEmpty());
}

// Puts the content between the message and the buttons, in the order of the calls. The dialog
// becomes its parent and so its owner.
void AlertDialog::addContent(QWidget* content) {
    content->setParent(this);
    m_column->insertWidget(m_column->indexOf(m_buttons), content);
}

QPushButton* AlertDialog::addButton(const QString& text, Role role, std::function<void()> action) {
    auto* button = new QPushButton(text, this);
    button->setAccessibleName(text);
    // Return in a field must never press a button behind the user's back.
    button->setAutoDefault(false);
    if (role == Role::Cancel) {
        m_cancel = button;
        // Index 1 is just after the stretch, so Cancel stands left of the other buttons whatever
        // the order of the calls.
        m_buttons->insertWidget(1, button);
        connect(button, &QPushButton::clicked, this, &QDialog::reject);
        return button;
    }
    if (!m_action)
        m_action = button;
    m_buttons->addWidget(button);
    if (role == Role::Destructive) {
        m_destructive.append(button);
        // A slip of the Return key keeps what is there.
        if (m_cancel)
            m_cancel->setDefault(true);
    }
    // The action runs before accept(), while the dialog and its fields are still there to read. An
    // empty action just closes the dialog.
    connect(button, &QPushButton::clicked, this, [this, action = std::move(action)] {
        if (action)
            action();
        accept();
    });
    restyle();
    return button;
}

// Sets colours taken from Ink, which stay fixed in the children's palettes until set anew, so this
// runs again after a palette change. It leaves the dialog's own palette alone, so it does not set
// off changeEvent() again.
void AlertDialog::restyle() {
    QPalette muted = m_message->palette();
    muted.setColor(QPalette::WindowText, Ink::muted());
    m_message->setPalette(muted);
    for (QPushButton* b : std::as_const(m_destructive)) {
        QPalette p = b->palette();
        p.setColor(QPalette::ButtonText, destructiveInk());
        b->setPalette(p);
    }
}

void AlertDialog::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Ink::card());
}

void AlertDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        restyle();
    QDialog::changeEvent(event);
}

// ---- RenameField ----

RenameField::RenameField(AppModel* model, Chat chat, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_chat(std::move(chat))
    , m_field(textField(QStringLiteral("Title"), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->addWidget(m_field);
    m_field->setText(m_chat.title);
    m_field->selectAll();
    setFocusProxy(m_field);
}

// The text goes to the store as typed, empty or unchanged included.
void RenameField::submit() {
    if (m_model)
        m_model->store()->rename(m_chat.id, m_field->text());
}

// ---- FolderNameField ----

FolderNameField::FolderNameField(AppModel* model, AppModel::FolderPrompt prompt, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_prompt(std::move(prompt))
    , m_field(textField(QStringLiteral("Name"), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->addWidget(m_field);
    if (m_prompt.kind == AppModel::FolderPrompt::Kind::Rename) {
        // A stored name longer than the cap is cut here, since edited() is not connected yet.
        m_field->setText(firstScalars(m_prompt.folder.name, FolderDocument::maxNameScalars));
        m_field->selectAll();
    }
    m_could = canSubmit();
    // Every change, typed or pasted; setMaxLength would count UTF-16 units, not scalars.
    connect(m_field, &QLineEdit::textChanged, this, &FolderNameField::edited);
    setFocusProxy(m_field);
}

// Counts code points so that a surrogate pair is never split: for an "a", an emoji outside the
// basic plane and a "b", with a count of 2, the position goes 0, 1, 3 and the first three units
// are kept. An unpaired surrogate counts as one.
QString FolderNameField::firstScalars(const QString& text, int count) {
    qsizetype at = 0;
    for (int n = 0; n < count && at < text.size(); ++n) {
        const bool pair =
            text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
        at += pair ? 2 : 1;
    }
    return text.left(at);
}

QString FolderNameField::name() const {
    return m_field->text();
}

void FolderNameField::edited() {
    const QString text = m_field->text();
    if (text.toUcs4().size() > FolderDocument::maxNameScalars) {
        // setText() moves the cursor to the end, so its place is kept and then limited to the
        // shortened text.
        const int cursor = m_field->cursorPosition();
        const QString kept = firstScalars(text, FolderDocument::maxNameScalars);
        m_field->setText(kept); // comes back here once, within the cap
        m_field->setCursorPosition(std::min<int>(cursor, int(kept.size())));
        return;
    }
    const bool can = canSubmit();
    // The signal goes out on a change only, not with each key.
    if (can != m_could) {
        m_could = can;
        emit canSubmitChanged(can);
    }
}

// A name for which cleaning gives no result can't be submitted, nor can a rename whose cleaned
// form equals the present name, such as one differing only in what cleaning removes.
bool FolderNameField::canSubmit() const {
    const auto cleaned = FolderDocument::cleanName(name());
    if (!cleaned)
        return false;
    if (m_prompt.kind == AppModel::FolderPrompt::Kind::Rename)
        return *cleaned != m_prompt.folder.name;
    return true;
}

void FolderNameField::submit() {
    if (m_submitted || !m_model)
        return;
    // Set before the call, so a second submit, from a quick click after Return say, does not send
    // the name twice.
    m_submitted = true;
    // The name as typed: the folder store cleans it.
    m_model->submitFolderName(name(), m_prompt);
}

// ---- Texts ----

namespace alerts {

QString deleteChatTitle() {
    return QStringLiteral("Delete this chat?");
}

QString deleteChatMessage(const QString& title) {
    return u'\u201C' + title +
           QStringLiteral("\u201D will be removed from this computer and your other devices. This can\u2019t "
                          "be undone.");
}

QString deleteFolderTitle() {
    return QStringLiteral("Delete this folder?");
}

QString deleteFolderMessage(const QString& name) {
    return u'\u201C' + name +
           QStringLiteral("\u201D will be deleted on all your devices. The chats in it stay and move back to "
                          "your chat list.");
}

QString folderPromptTitle(const AppModel::FolderPrompt& prompt) {
    return prompt.kind == AppModel::FolderPrompt::Kind::Rename ? QStringLiteral("Rename folder")
                                                               : QStringLiteral("New folder");
}

QString signInWaitingText() {
    return QStringLiteral("Finish signing in with Palvo in your browser.");
}

} // namespace alerts

// ---- The alerts ----

AlertDialog* makeRenameChatAlert(AppModel* model, const Chat& chat, QWidget* parent) {
    auto* alert = new AlertDialog(QStringLiteral("Rename chat"), parent);
    // Made without a parent; addContent() takes it over.
    auto* field = new RenameField(model, chat);
    alert->addContent(field);
    alert->addButton(QStringLiteral("Cancel"), AlertDialog::Role::Cancel);
    // Never disabled: an empty or unchanged title just closes the alert.
    QPushButton* rename =
        alert->addButton(QStringLiteral("Rename"), AlertDialog::Role::Action, [field] { field->submit(); });
    // No button here is a default one, so Return has to be wired up. It clicks the button instead
    // of calling submit(), so the alert closes as well.
    QObject::connect(field->field(), &QLineEdit::returnPressed, rename, &QPushButton::click);
    field->setFocus();
    return alert;
}

AlertDialog* makeDeleteChatConfirmation(AppModel* model, const Chat& chat, QWidget* parent) {
    auto* alert = new AlertDialog(alerts::deleteChatTitle(), parent);
    alert->setMessage(alerts::deleteChatMessage(chat.title));
    alert->addButton(QStringLiteral("Cancel"), AlertDialog::Role::Cancel);
    // Held weakly: should the model go while the alert is open, Delete then only closes it. The
    // chat is captured as a copy.
    const QPointer<AppModel> app(model);
    alert->addButton(QStringLiteral("Delete"), AlertDialog::Role::Destructive, [app, chat] {
        if (app)
            app->deleteChat(chat);
    });
    // The keyboard starts out on Cancel, so deleting takes a deliberate move.
    alert->cancelButton()->setFocus();
    return alert;
}

AlertDialog* makeFolderNameAlert(AppModel* model, const AppModel::FolderPrompt& prompt, QWidget* parent) {
    auto* alert = new AlertDialog(alerts::folderPromptTitle(prompt), parent);
    auto* field = new FolderNameField(model, prompt);
    alert->addContent(field);
    alert->addButton(QStringLiteral("Cancel"), AlertDialog::Role::Cancel);
    const bool rename = prompt.kind == AppModel::FolderPrompt::Kind::Rename;
    QPushButton* submit = alert->addButton(rename ? QStringLiteral("Rename") : QStringLiteral("Create"),
                                           AlertDialog::Role::Action, [field] { field->submit(); });
    // canSubmitChanged reports later changes only, so the starting state is set by hand.
    submit->setEnabled(field->canSubmit());
    QObject::connect(field, &FolderNameField::canSubmitChanged, submit, &QPushButton::setEnabled);
    QObject::connect(field->field(), &QLineEdit::returnPressed, submit, [submit] {
        if (submit->isEnabled())
            submit->click();
    });
    field->setFocus();
    return alert;
}

AlertDialog* makeDeleteFolderConfirmation(AppModel* model, const Folder& folder, QWidget* parent) {
    auto* alert = new AlertDialog(alerts::deleteFolderTitle(), parent);
    alert->setMessage(alerts::deleteFolderMessage(folder.name));
    alert->addButton(QStringLiteral("Cancel"), AlertDialog::Role::Cancel);
    const QPointer<AppModel> app(model);
    const QString id = folder.id;
    alert->addButton(QStringLiteral("Delete Folder"), AlertDialog::Role::Destructive, [app, id] {
        if (app)
            app->folders()->deleteFolder(id);
    });
    alert->cancelButton()->setFocus();
    return alert;
}

AlertDialog* makeSignInWaiting(QWidget* parent) {
    auto* alert = new AlertDialog(alerts::signInWaitingText(), parent);
    // The constructor used the long text for both heading and window title; this gives the window
    // a shorter one, and the accessible name stays long.
    alert->setWindowTitle(QStringLiteral("Sign In with Palvo"));
    alert->addButton(QStringLiteral("Cancel"), AlertDialog::Role::Cancel);
    return alert;
}

} // namespace tesmor
