/*
 * Lets the user create, copy and revoke API keys, and shows an example request. The sheet holds
 * widgets only: KeysSheetModel owns the state, and user input is passed to it while its signals
 * lead back to renderFresh() for the new key and renderState() for the rest. Rows are painted by a
 * delegate instead of holding real buttons, so the delegate must hit-test clicks itself, and the
 * list handles the keyboard. Both routes meet in revokeRow(). Loading starts when the sheet is
 * shown, and closing clears the secret from the model and then from the field.
 */
#include "views/KeysSheet.h"

#include "api/Config.h"
#include "views/Ink.h"
#include "views/SheetParts.h"
#include "views/TesmorSpinner.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesmor {

namespace {

// Used by both sizeHint() and paint(), which have to agree or the text would not fit its row.
constexpr int rowPadding = 9;
constexpr int nameLineGap = 2;

} // namespace

// ---- The list ----

KeysListView::KeysListView(QWidget* parent)
    : QListView(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Without tracking, the viewport gets mouse moves only while a button is held, and the painted
    // Revoke button could not follow the pointer.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("API keys"));
    // The list and its viewport leave their background unpainted, so the sheet shows through
    // behind the rows.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

void KeysListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // These keys are accepted even on a revoked row, where they do nothing. Passed on, Return
    // could reach the surrounding dialog and trigger something unrelated to the row.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid()) {
        if (!currentIndex().data(KeysListModel::RevokedRole).toBool())
            emit revokeRequested(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// The one place that knows where the Revoke button is. paint() draws it there and editorEvent()
// tests clicks against it, so both must pass the same row and font, or the clickable area would
// drift from the visible one.
QRect KeyRowDelegate::buttonRect(const QRect& row, const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("Revoke")) + 24;
    const int height = metrics.height() + 10;
    // QRect::right() is the last pixel inside the row, hence the + 1. The row's bottom pixel
    // belongs to the separator and is left out of the centring: in a row 60 high at top 0, a
    // button 26 high starts at (60 - 1 - 26) / 2 = 16.
    return QRect(row.right() - width + 1, row.top() + (row.height() - 1 - height) / 2, width, height);
}

QSize KeyRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int name = QFontMetrics(sheets::pixelFont(13.5)).height();
    const int line = QFontMetrics(sheets::monoFont(11.5)).height();
    // Padding, name, gap, key line, padding, and one pixel for the separator. With font heights of
    // 16 and 14 that makes 9 + 16 + 2 + 14 + 9 + 1 = 51.
    return QSize(option.rect.width(), rowPadding + name + nameLineGap + line + rowPadding + 1);
}

void KeyRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    painter->save();
    const QRect row = option.rect;
    const bool live = !index.data(KeysListModel::RevokedRole).toBool();
    const QRect button = buttonRect(row, option.font);
    // A live row keeps 12 pixels between the text and its button; a revoked row has no button, so
    // its text may run to the right edge.
    const int textRight = live ? button.left() - 12 : row.right();

    const QFont nameFont = sheets::pixelFont(13.5);
    const QFont lineFont = sheets::monoFont(11.5);
    const int nameHeight = QFontMetrics(nameFont).height();
    QRect nameRect(row.left(), row.top() + rowPadding, textRight - row.left(), nameHeight);
    // QRect::bottom() is the last pixel inside the name's rectangle, so + 1 steps past it before
    // the gap is added.
    QRect lineRect(row.left(), nameRect.bottom() + 1 + nameLineGap, nameRect.width(),
                   QFontMetrics(lineFont).height());

    painter->setFont(nameFont);
    painter->setPen(Ink::fg());
    painter->drawText(
        nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetrics(nameFont).elidedText(index.data().toString(), Qt::ElideRight, nameRect.width()));
    painter->setFont(lineFont);
    painter->setPen(Ink::subtle());
    painter->drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(lineFont).elidedText(index.data(KeysListModel::KeyLineRole).toString(),
                                                        Qt::ElideRight, lineRect.width()));

    if (live) {
        QStyleOptionButton b;
        b.rect = button;
        b.text = QStringLiteral("Revoke");
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        // The row's focus is drawn on the button, since that is what Space and Return act on.
        if (option.state & QStyle::State_HasFocus)
            b.state |= QStyle::State_HasFocus;
        // The style reports hover for the whole row, so the pointer is checked against the button
        // as well. The row is in viewport coordinates while the pointer is mapped to the list; the
        // two agree because the list has no frame.
        if ((option.state & QStyle::State_MouseOver) && option.widget &&
            button.contains(option.widget->mapFromGlobal(QCursor::pos())))
            b.state |= QStyle::State_MouseOver;
        b.palette = option.palette;
        b.fontMetrics = option.fontMetrics;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &b, painter, widget);
    }

    painter->setPen(Ink::line());
    // Drawn on the last pixel row, the one that sizeHint() adds for it.
    painter->drawLine(row.bottomLeft(), row.bottomRight());
    painter->restore();
}

bool KeyRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    // Acts on the release of the left button within the painted button. Revoked rows have no
    // button and fall through to the base class, as do clicks elsewhere in the row.
    if (event->type() == QEvent::MouseButtonRelease && !index.data(KeysListModel::RevokedRole).toBool()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            buttonRect(option.rect, option.font).contains(mouse->position().toPoint())) {
            emit revokeClicked(index);
            // Reports the event as handled, so the base class does not process the same click
            // again.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- The sheet ----

KeysSheet::KeysSheet(AppModel* model, QWidget* parent)
    : SheetFrame(model, AppModel::Sheet::Keys, QStringLiteral("API Keys"), 560, parent)
    , m_state(new KeysSheetModel(model, this))
    , m_listModel(new KeysListModel(m_state, this)) {
    m_intro = sheets::wrapping(
        QStringLiteral("Call Tesmor from your own code. One endpoint, no model to choose: every "
                       "request is routed the same way as this chat."),
        13, this);
    sheets::tint(m_intro, sheets::TextInk::Muted);
    body()->addWidget(m_intro);

    // The new key, shown once.
    m_freshBox = new QWidget(this);
    auto* freshOuter = new QVBoxLayout(m_freshBox);
    freshOuter->setContentsMargins(0, 16, 0, 0);
    auto* box = new sheets::RoundedBox(
        14, [] { return sheets::faded(Ink::fg(), 0.04); }, m_freshBox);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 14, 14, 14);
    boxLayout->setSpacing(8);
    m_freshTitle = sheets::label(QStringLiteral("Your new key. Copy it now, it won’t be shown again."), 13,
                                 box, QFont::Medium);
    sheets::tint(m_freshTitle, sheets::TextInk::Fg);
    boxLayout->addWidget(m_freshTitle);
    auto* secretRow = new QHBoxLayout;
    auto* secretBox = new sheets::RoundedBox(
        8, [] { return Ink::fill(); }, box);
    auto* secretLayout = new QHBoxLayout(secretBox);
    secretLayout->setContentsMargins(10, 7, 10, 7);
    // A read-only field rather than a label: it copies the whole key even when it is too long to
    // show, where an elided label would copy what it shows.
    m_secret = new QLineEdit(secretBox);
    m_secret->setReadOnly(true);
    m_secret->setFrame(false);
    m_secret->setFont(sheets::monoFont(12));
    // The standard menu's Copy would use the field's own copy and bypass the model's, which
    // eventFilter() takes care to use for the keyboard.
    m_secret->setContextMenuPolicy(Qt::NoContextMenu);
    m_secret->setAccessibleName(QStringLiteral("New key"));
    sheets::tint(m_secret, sheets::TextInk::Fg);
    m_secret->installEventFilter(this);
    QPalette clear = m_secret->palette();
    // Only the base colour changes, so the fill of the surrounding box shows through the field.
    clear.setColor(QPalette::Base, Qt::transparent);
    m_secret->setPalette(clear);
    secretLayout->addWidget(m_secret);
    secretRow->addWidget(secretBox, 1);
    m_copy = sheets::button(QStringLiteral("Copy"), box);
    m_copy->setAccessibleName(QStringLiteral("Copy key"));
    connect(m_copy, &QPushButton::clicked, m_state, &KeysSheetModel::copy);
    secretRow->addWidget(m_copy);
    boxLayout->addLayout(secretRow);
    freshOuter->addWidget(box);
    body()->addWidget(m_freshBox);

    // The name row: Return in the field creates a key, and does nothing else.
    auto* nameRow = new QWidget(this);
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 16, 0, 0);
    m_name = new QLineEdit(nameRow);
    m_name->setPlaceholderText(QStringLiteral("Key name, e.g. production"));
    m_name->setAccessibleName(QStringLiteral("Key name"));
    // textEdited fires for typing but not for setText(), so a name written back by the model below
    // is not sent to it a second time.
    connect(m_name, &QLineEdit::textEdited, m_state, &KeysSheetModel::setName);
    connect(m_name, &QLineEdit::returnPressed, m_state, &KeysSheetModel::create);
    m_create = sheets::button(QStringLiteral("Create Key"), nameRow);
    connect(m_create, &QPushButton::clicked, m_state, &KeysSheetModel::create);
    nameLayout->addWidget(m_name, 1);
    nameLayout->addWidget(m_create);
    body()->addWidget(nameRow);

    m_off = sheets::label(QStringLiteral("Key storage isn’t configured on this deployment."), 12.5, this);
    sheets::tint(m_off, sheets::TextInk::Subtle);
    body()->addWidget(sheets::spaced(m_off, 6));
    m_error = sheets::wrapping(QString(), 12.5, this);
    sheets::tint(m_error, sheets::TextInk::Muted);
    body()->addWidget(sheets::spaced(m_error, 6));

    // The list.
    auto* listArea = new QWidget(this);
    auto* listLayout = new QVBoxLayout(listArea);
    listLayout->setContentsMargins(0, 12, 0, 0);
    listLayout->setSpacing(0);
    m_loading = new QWidget(listArea);
    auto* loadingLayout = new QHBoxLayout(m_loading);
    loadingLayout->setContentsMargins(0, 12, 0, 12);
    // The spinner runs on the model's clock, so the model must not be null when the sheet is
    // built.
    loadingLayout->addWidget(new TesmorLoading(16, Ink::Fg, model->clock(), m_loading));
    loadingLayout->addStretch(1);
    listLayout->addWidget(m_loading);
    m_empty = sheets::label(QStringLiteral("No keys yet."), 13, listArea);
    sheets::tint(m_empty, sheets::TextInk::Subtle);
    listLayout->addWidget(sheets::spaced(m_empty, 12, 12));
    m_list = new KeysListView(listArea);
    m_list->setModel(m_listModel);
    auto* delegate = new KeyRowDelegate(m_list);
    m_list->setItemDelegate(delegate);
    // The mouse arrives through the delegate and the keyboard through the list; both end in the
    // same slot.
    connect(delegate, &KeyRowDelegate::revokeClicked, this, &KeysSheet::revokeRow);
    connect(m_list, &KeysListView::revokeRequested, this, &KeysSheet::revokeRow);
    listLayout->addWidget(m_list);
    body()->addWidget(listArea);

    m_tryIt = sheets::label(QStringLiteral("Try it"), 13, this, QFont::Medium);
    sheets::tint(m_tryIt, sheets::TextInk::Fg);
    body()->addWidget(sheets::spaced(m_tryIt, 16));
    auto* exampleOuter = new QWidget(this);
    auto* exampleOuterLayout = new QVBoxLayout(exampleOuter);
    exampleOuterLayout->setContentsMargins(0, 6, 0, 0);
    auto* exampleBox = new sheets::RoundedBox(
        12, [] { return sheets::faded(Ink::fg(), 0.04); }, exampleOuter);
    auto* exampleLayout = new QVBoxLayout(exampleBox);
    exampleLayout->setContentsMargins(12, 12, 12, 12);
    m_example = sheets::label(KeysSheetModel::example(Config::baseURL()), 11.5, exampleBox);
    m_example->setFont(sheets::monoFont(11.5));
    m_example->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must come after the interaction flags: setTextInteractionFlags() changes the focus policy
    // itself, to click focus for selectable text, and the example could then not be reached with
    // Tab.
    m_example->setFocusPolicy(Qt::StrongFocus);
    m_example->setAccessibleName(QStringLiteral("Example request"));
    sheets::tint(m_example, sheets::TextInk::Fg);
    exampleLayout->addWidget(m_example);
    exampleOuterLayout->addWidget(exampleBox);
    body()->addWidget(exampleOuter);
    m_note = sheets::wrapping(
        QStringLiteral(
            "The response includes routed_to, the model that answered. Pass \"stream\": true to stream."),
        12, this);
    sheets::tint(m_note, sheets::TextInk::Subtle);
    body()->addWidget(sheets::spaced(m_note, 6));

    connect(m_state, &KeysSheetModel::freshChanged, this, &KeysSheet::renderFresh);
    connect(m_state, &KeysSheetModel::copiedChanged, this, &KeysSheet::renderFresh);
    // A braced list in a range for needs a single element type, so a signal added here must have
    // the same signature as the others.
    for (auto signal : {&KeysSheetModel::keysChanged, &KeysSheetModel::enabledChanged,
                        &KeysSheetModel::loadingChanged, &KeysSheetModel::errorChanged})
        connect(m_state, signal, this, &KeysSheet::renderState);
    connect(m_state, &KeysSheetModel::nameChanged, this, [this] {
        // Writing the same text again would move the cursor to the end while the user is typing in
        // the middle of the name.
        if (m_name->text() != m_state->name())
            m_name->setText(m_state->name());
    });
    // The signals cover later changes only, so the initial state is rendered here, once all the
    // widgets exist.
    renderFresh();
    renderState();
}

void KeysSheet::shown() {
    // Loading waits for the sheet to be shown, so merely constructing it asks for nothing.
    m_state->load();
}

void KeysSheet::closing() {
    // The secret goes with the presentation: overwritten where it is held, then dropped.
    m_state->close();
    m_secret->clear();
}

void KeysSheet::renderFresh() {
    const auto& fresh = m_state->fresh();
    m_freshBox->setVisible(fresh.has_value());
    if (fresh) {
        // This method also runs when only the copied state changes. Setting the same secret again
        // would drop the user's selection in the field for no reason.
        if (m_secret->text() != fresh->secret) {
            m_secret->setText(fresh->secret);
            // setText() leaves the cursor at the end, which would scroll a long key out of view at
            // its start.
            m_secret->setCursorPosition(0);
        }
    } else {
        // Hiding the box is not enough, as the field would go on holding the old secret.
        m_secret->clear();
    }
    m_copy->setText(m_state->copied() ? QStringLiteral("Copied") : QStringLiteral("Copy"));
}

void KeysSheet::renderState() {
    // Without key storage the button is disabled and the line explaining why appears in its place
    // below; both follow the same flag, so they cannot disagree.
    m_create->setEnabled(m_state->enabled());
    m_off->setVisible(!m_state->enabled());
    m_error->setText(m_state->error().value_or(QString()));
    m_error->setVisible(m_state->error().has_value());
    m_loading->setVisible(m_state->loading());
    // While loading, an empty list means only that the keys have not arrived, so "No keys yet."
    // waits and the spinner shows alone.
    m_empty->setVisible(!m_state->loading() && m_state->keys().isEmpty());
    // An empty list is hidden, so it takes no room beside the spinner or the empty text. The
    // height is fitted on every state change because the number of rows may have changed with it.
    m_list->setVisible(m_listModel->rowCount() > 0);
    sheets::fitToRows(m_list, maxListHeight(520));
}

void KeysSheet::revokeRow(const QModelIndex& index) {
    // The index comes from a click or a key press, and keyAt() may have no key for that row; then
    // nothing is revoked.
    if (const APIKey* key = m_listModel->keyAt(index.row()))
        m_state->revoke(*key);
}

// Copying from the field goes through the sheet's own copy, which marks the clipboard entry as
// a secret for clipboard managers.
bool KeysSheet::eventFilter(QObject* watched, QEvent* event) {
    // Matching the standard Copy sequence covers whatever shortcuts the platform binds to it, not
    // just Ctrl+C.
    if (watched == m_secret && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        m_state->copy();
        // Stops the event here; otherwise the field would handle the key too and replace the
        // marked clipboard entry with plain text.
        return true;
    }
    return SheetFrame::eventFilter(watched, event);
}

} // namespace tesmor
