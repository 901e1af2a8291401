/*
 * Builds the sidebar column: a search field and a folder button above the list of folders and
 * chats, with the account footer below. SidebarModel supplies the rows, the folders' open state
 * and the empty text, while AppModel holds the selected chat; clicks, keys and drops here only ask
 * those two for changes, and their signals bring the repaint. A drag carries a chat's key as plain
 * text from startDrag to dropEvent, which hands it to the model. The delegate draws each row and
 * the list's timer keeps the busy marks turning, both using the same rectangle for the mark.
 */
#include "views/SidebarView.h"

#include "app/AppModel.h"
#include "views/AccountFooter.h"
#include "views/Ink.h"
#include "views/Marks.h"
#include "views/SidebarModel.h"
#include "views/Symbols.h"
#include "views/TesmorSpinner.h"
#include "views/Theme.h"

#include <QDrag>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

namespace tesmor {

namespace {

using Kind = SidebarModel::RowKind;

// The delegate measures these from the row's left edge, and their order keeps a folder's parts
// apart: the 10 px chevron ends at 22, the icon runs from 26 to 42, and the name starts at 48.
constexpr int sideInset = 8;    // rows' backgrounds stop this far from the list's edges
constexpr int textInset = 14;   // where unfiled titles and headers start
constexpr int chevronLeft = 12; // a folder's disclosure chevron
constexpr int iconLeft = 26;    // a folder's icon, 16 wide
constexpr int filedInset = 48;  // where a folder's name and its chats start
constexpr int busySize = 12;

// The font is taken by value, so the caller's own font keeps its size and weight.
QFont sized(QFont font, int px, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

// An invalid index gives an empty variant and so the enumerator with value zero, which may be a
// real kind. Check isValid() first wherever the index can be invalid.
Kind kindOf(const QModelIndex& index) {
    return index.data(SidebarModel::KindRole).value<Kind>();
}

// The text over the list when it has nothing to show, in the secondary ink. Plain text always:
// it quotes the search as typed.
class EmptyState : public QWidget {
public:
    explicit EmptyState(QWidget* parent)
        : QWidget(parent) {
        // The text covers the whole list, so mouse events have to pass through it to the rows
        // underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void setText(const QString& text) {
        m_text = text;
        setAccessibleName(text);
        // Visibility follows the text alone: setting an empty string is how the overlay is taken
        // away.
        setVisible(!text.isEmpty());
        update();
    }
    const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(sized(font(), 12));
        p.setPen(Ink::muted());
        p.drawText(rect().adjusted(20, 0, -20, 0), Qt::AlignCenter | Qt::TextWordWrap, m_text);
    }

private:
    QString m_text;
};

} // namespace

// ---- The list ----

SidebarList::SidebarList(SidebarModel* model, QWidget* parent)
    : QListView(parent)
    , m_model(model) {
    setModel(model);
    // The view does not take ownership of a delegate; this one is deleted with the list because
    // the list is its QObject parent.
    setItemDelegate(new SidebarDelegate(this));
    setObjectName(QStringLiteral("sidebar-list"));
    setAccessibleName(QStringLiteral("Chats"));
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    // The highlight follows the application model's selection, not the view's own.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    // The delegate fills a targeted row itself, so the view's own drop indicator stays off.
    setDropIndicatorShown(false);
    // Neither the viewport nor the list fills its background, which lets the page colour painted
    // by SidebarView show through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);

    // A click, not a press: pressing a chat to drag it elsewhere leaves the selection alone.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // Headers also take the second branch, where selectChatAt ignores them, so clicking one
        // does nothing.
        if (kindOf(index) == Kind::Folder)
            toggleFolder(index, std::nullopt);
        else
            selectChatAt(index);
    });
    connect(model->app(), &AppModel::selectionChanged, this, &SidebarList::followSelection);
    // An update can start or end a busy chat, so the timer is checked again along with the
    // repaint.
    connect(model, &SidebarModel::rowsUpdated, this, [this] {
        viewport()->update();
        updateBusyFrames();
    });
    // 16 ms gives about 62 ticks a second.
    m_busyFrames.setInterval(16);
    // A tick counts nothing: it only marks the small squares as dirty, and paint() asks
    // busyAngle() for the current angle.
    connect(&m_busyFrames, &QTimer::timeout, this, [this] {
        for (int row : m_model->busyRows())
            viewport()->update(SidebarDelegate::busyRect(visualRect(m_model->index(row))));
    });
    // The application may already have a selection, and the signal above reports only later
    // changes.
    followSelection();
}

// The angle comes from the clock rather than from a count of ticks, so all marks turn in step and
// a late tick causes no drift. With a turn of 1200 ms, a clock at 3000 ms leaves 600 and gives 180
// degrees.
qreal SidebarList::busyAngle() const {
    if (Theme::current() && Theme::current()->reduceMotion())
        return 0;
    const qint64 turn = TesmorSpinner::turnDuration.count();
    return 360.0 * qreal(m_model->app()->clock()->monotonicMs() % turn) / qreal(turn);
}

// Can be called at any time and as often as needed. A running timer is not started again, because
// start() would begin its interval anew and a quick series of row updates could hold back the
// tick.
void SidebarList::updateBusyFrames() {
    const bool turning = isVisible() && !m_model->busyRows().isEmpty() &&
                         !(Theme::current() && Theme::current()->reduceMotion());
    if (turning && !m_busyFrames.isActive())
        m_busyFrames.start();
    else if (!turning)
        m_busyFrames.stop();
}

// isVisible() is already true when the show event arrives, so chats that became busy while the
// list was hidden start turning here.
void SidebarList::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    updateBusyFrames();
}

void SidebarList::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    updateBusyFrames();
}

// Brings the current row to the selected chat, without writing the selection back. A selected chat
// that has no row leaves the current row where it is, but the repaint still runs, since the old
// highlight has to go.
void SidebarList::followSelection() {
    const auto& selected = m_model->app()->selection();
    const int row = selected ? m_model->rowOf(Kind::Chat, *selected) : -1;
    // NoUpdate moves only the current index; the view's own selection stays empty.
    if (row >= 0 && currentIndex().row() != row)
        selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::NoUpdate);
    viewport()->update();
}

// The list writes the application's selection only through here. Invalid indexes, headers and
// folders are ignored, so callers may pass whatever row they have landed on.
void SidebarList::selectChatAt(const QModelIndex& index) {
    if (index.isValid() && kindOf(index) == Kind::Chat)
        m_model->app()->setSelection(index.data(SidebarModel::KeyRole).toString());
}

// No value flips the folder's state, while a given value sets it outright, so Right on a folder
// that is already open leaves it open.
void SidebarList::toggleFolder(const QModelIndex& index, std::optional<bool> open) {
    const QString id = index.data(SidebarModel::KeyRole).toString();
    m_model->setOpen(id, open.value_or(!m_model->expansion(id)));
}

// The menu, folder and chat keys are handled first and return early. Whatever remains goes to the
// base view, and the chat it moves to is then selected.
void SidebarList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // Without a current row the kind is only a filler; the branches below test isValid() as well.
    const Kind kind = current.isValid() ? kindOf(current) : Kind::FoldersHeader;
    // The keypad modifier is masked out, so arrows from the keypad count as plain while Ctrl+Left
    // does not.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        if (current.isValid()) {
            const QRect at = visualRect(current);
            showMenu(current.row(), viewport()->mapToGlobal(QPoint(at.left() + filedInset, at.bottom())));
        }
        return;
    }
    // Right passes true and opens, Left passes false and closes, and Space passes no value and
    // flips.
    if (plain && current.isValid() && kind == Kind::Folder &&
        (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right || event->key() == Qt::Key_Space)) {
        toggleFolder(current, event->key() == Qt::Key_Space
                                  ? std::nullopt
                                  : std::optional<bool>(event->key() == Qt::Key_Right));
        return;
    }
    if (plain && current.isValid() && kind == Kind::Chat && event->key() == Qt::Key_Left) {
        // From a chat in a folder to the folder's label.
        const QString folder = current.data(SidebarModel::FolderIdRole).toString();
        // Only the current row moves here. The return below skips the selection step at the end,
        // so the open chat stays selected. For an unfiled chat the key is used up and nothing
        // moves.
        if (const int row = folder.isEmpty() ? -1 : m_model->rowOf(Kind::Folder, folder); row >= 0)
            setCurrentIndex(m_model->index(row));
        return;
    }
    // Needed when the current row is not the selected chat, for example after rows have come and
    // gone.
    if (plain && current.isValid() && kind == Kind::Chat && event->key() == Qt::Key_Space) {
        selectChatAt(current);
        return;
    }
    // The base view handles the arrows, Home, End and typing to find a row. The index from before
    // the call tells whether the current row moved; landing on a folder or a header selects
    // nothing.
    QListView::keyPressEvent(event);
    if (currentIndex() != current)
        selectChatAt(currentIndex());
}

void SidebarList::contextMenuEvent(QContextMenuEvent* event) {
    // A request from the keyboard concerns the current row, not the one under the pointer, and
    // opens at the same spot as in keyPressEvent.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            const QRect at = visualRect(current);
            showMenu(current.row(), viewport()->mapToGlobal(QPoint(at.left() + filedInset, at.bottom())));
        }
        return;
    }
    // In a scroll area this position is already in viewport coordinates, as indexAt() expects.
    // Over empty space the index is invalid and no menu opens.
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        showMenu(index.row(), event->globalPos());
}

// Returns null when the model has no entries for the row. The menu is a child of the list, so one
// that is never shown lives as long as the list unless the caller deletes it.
QMenu* SidebarList::menuFor(int row) {
    const QList<MenuEntry> entries = m_model->menu(row);
    if (entries.isEmpty())
        return nullptr;
    auto* menu = new QMenu(this);
    fillMenu(menu, entries);
    return menu;
}

void SidebarList::showMenu(int row, const QPoint& globalPos) {
    QMenu* menu = menuFor(row);
    if (!menu)
        return;
    // The new menu is built first, so asking for a row without one leaves an open menu alone.
    if (m_menu)
        m_menu->close();
    // The menu deletes itself on closing, and m_menu, a QPointer, then turns null by itself.
    // popup() returns at once, so the menu must outlive this call.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_menu = menu;
    menu->popup(globalPos);
}

QPixmap SidebarList::dragPreview(const QModelIndex& index) const {
    const QFont font = sized(this->font(), 13);
    const QFontMetrics metrics(font);
    const QString title = metrics.elidedText(index.data().toString(), Qt::ElideRight, 260);
    constexpr int icon = 14;
    // A 100 px title gives 8 + 14 + 6 + 100 + 8 = 136 px; with titles elided at 260 the image is
    // at most 296 px wide.
    const QSize size(8 + icon + 6 + metrics.horizontalAdvance(title) + 8,
                     4 + qMax(icon, metrics.height()) + 4);
    const qreal dpr = devicePixelRatioF();
    // The pixmap is allocated in device pixels, and the ratio set next lets the painting use
    // logical ones: 136 px at a ratio of 2 are 272 pixels.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined, and the corners outside the rounded card must stay
    // clear.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Ink::line(), 1));
    p.setBrush(Ink::card());
    // The half pixel inset puts the 1 px outline on whole pixels and keeps it from being cut at
    // the edge.
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.drawPixmap(QRect(8, (size.height() - icon) / 2, icon, icon),
                 Symbols::pixmap(QStringLiteral("bubble.left"), icon, Ink::muted(), dpr));
    p.setFont(font);
    p.setPen(Ink::fg());
    p.drawText(QRect(8 + icon + 6, 0, size.width() - (8 + icon + 6), size.height()),
               Qt::AlignLeft | Qt::AlignVCenter, title);
    return pixmap;
}

// The press that began the drag made its row the current one, so the current index is what is
// dragged. Folders and headers do not start a drag.
void SidebarList::startDrag(Qt::DropActions) {
    const QModelIndex index = currentIndex();
    if (!index.isValid() || kindOf(index) != Kind::Chat)
        return;
    auto* data = new QMimeData;
    data->setText(index.data(SidebarModel::KeyRole).toString());
    // The drag object takes ownership of the data, and Qt deletes the drag itself once it is over.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap preview = dragPreview(index);
    drag->setPixmap(preview);
    // The hot spot is in logical pixels but height() counts device pixels: 44 at a ratio of 2 is
    // 22, and half of that is 11.
    drag->setHotSpot(QPoint(12, int(preview.height() / preview.devicePixelRatio() / 2)));
    // exec() returns when the drag has ended, dropped or cancelled, so the target is cleared in
    // both cases.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    m_model->setDropTarget(std::nullopt);
}

// Asks only for text that may be copied. Whether it names a chat is left to the model's dropOn at
// the drop.
void SidebarList::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void SidebarList::dragMoveEvent(QDragMoveEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    m_model->setDropTarget(m_model->dropKey(index.row()));
    // Near the top or bottom edge the list scrolls, as the item view's own drag would.
    if (at.y() < autoScrollMargin() || at.y() > viewport()->height() - autoScrollMargin())
        startAutoScroll();
    // Ignoring a move refuses a drop at this spot only; later moves still arrive, so the drag can
    // go on to a row that takes it.
    if (!event->mimeData()->hasText() || !index.isValid() || kindOf(index) == Kind::FoldersHeader) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// The base handler is not called, so the highlight and the scrolling have to be ended here.
void SidebarList::dragLeaveEvent(QDragLeaveEvent* event) {
    m_model->setDropTarget(std::nullopt);
    stopAutoScroll();
    event->accept();
}

// Highlight and scrolling end first, whatever becomes of the drop. The model's dropOn decides the
// result: when it reports no change, the event is ignored and the drag's source sees no copy.
void SidebarList::dropEvent(QDropEvent* event) {
    stopAutoScroll();
    m_model->setDropTarget(std::nullopt);
    const QModelIndex index = indexAt(event->position().toPoint());
    // One dropped text names one chat.
    const bool changed = event->mimeData()->hasText() && index.isValid() &&
                         m_model->dropOn(index.row(), {event->mimeData()->text()});
    if (!changed) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// ---- Painting ----

SidebarDelegate::SidebarDelegate(SidebarList* list)
    : QStyledItemDelegate(list)
    , m_list(list) {}

// Headers, folders and chats share one height. A kind with a height of its own would also need the
// uniform item sizes turned off in SidebarList.
QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), SidebarList::rowHeight};
}

// For a row 240 wide and 28 high at the origin, right() is 239, so the square starts at x = 211
// and y = 8. The timer repaints this same square, so a change here moves both.
QRect SidebarDelegate::busyRect(const QRect& row) {
    return QRect(row.right() - sideInset - 8 - busySize, row.top() + (row.height() - busySize) / 2, busySize,
                 busySize);
}

void SidebarDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The view goes on to draw other rows with this painter, so the font, the pen and above all
    // the rotation must not outlast the call. Each case ends in break to reach restore().
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    // A 240 by 28 row gets a band of 224 by 24, which leaves 4 px between the bands of
    // neighbouring rows.
    const QRectF band = QRectF(row).adjusted(sideInset, 2, -sideInset, -2);
    const Kind kind = kindOf(index);
    const QString text = index.data().toString();
    const bool targeted = index.data(SidebarModel::TargetedRole).toBool();
    const bool focused = (option.state & QStyle::State_HasFocus) && m_list->hasFocus();
    const bool hovered = option.state & QStyle::State_MouseOver;
    const qreal dpr = m_list->devicePixelRatioF();

    const auto background = [&](const QColor& color) {
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        p->drawRoundedRect(band, 5, 5);
    };
    // Called after background(), whose fill would otherwise cover the ring.
    const auto focusRing = [&] {
        if (!focused)
            return;
        QColor ring = Ink::muted();
        ring.setAlphaF(0.6f);
        p->setPen(QPen(ring, 1));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(band.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    };

    switch (kind) {
    case Kind::FoldersHeader:
    case Kind::Section: {
        if (targeted)
            background(Ink::fill());
        focusRing();
        p->setFont(sized(option.font, 11, QFont::DemiBold));
        p->setPen(Ink::muted());
        // The text sits 5 px above the row's bottom, so a header stands closer to the rows it
        // heads than to those before it.
        const QRect area = row.adjusted(textInset, 0, -textInset, -5);
        p->drawText(area, Qt::AlignLeft | Qt::AlignBottom,
                    QFontMetrics(p->font()).elidedText(text, Qt::ElideRight, area.width()));
        break;
    }
    case Kind::Folder: {
        if (targeted)
            background(Ink::fill());
        else if (hovered)
            background(Ink::fill());
        focusRing();
        const bool open = index.data(SidebarModel::ExpandedRole).toBool();
        // In a row at the top, mid is 14: the chevron takes y 9 to 19 and the icon 6 to 22.
        const int mid = row.top() + row.height() / 2;
        p->drawPixmap(QRect(row.left() + chevronLeft, mid - 5, 10, 10),
                      Symbols::pixmap(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                      10, Ink::subtle(), dpr, 2.5));
        p->drawPixmap(QRect(row.left() + iconLeft, mid - 8, 16, 16),
                      targeted ? Symbols::pixmap(QStringLiteral("folder.fill"), 16, Ink::fg(), dpr)
                               : Symbols::pixmap(QStringLiteral("folder"), 16, Ink::muted(), dpr));
        // This edge moves left as things are placed. In a 240 px row it starts at 223; a count 14
        // px wide takes it to 203, and the name gets 203 - 48 = 155 px.
        int right = row.right() - sideInset - 8;
        const int count = index.data(SidebarModel::CountRole).toInt();
        if (count > 0) {
            p->setFont(sized(option.font, 11));
            p->setPen(Ink::subtle());
            const QString number = QLocale().toString(count);
            const int w = p->fontMetrics().horizontalAdvance(number);
            p->drawText(QRect(right - w, row.top(), w, row.height()), Qt::AlignRight | Qt::AlignVCenter,
                        number);
            right -= w + 6;
        }
        p->setFont(sized(option.font, 13));
        p->setPen(Ink::fg());
        // In a very narrow column the edge can pass the name's start, and qMax keeps the width
        // from going negative.
        const QRect name(row.left() + filedInset, row.top(), qMax(0, right - row.left() - filedInset),
                         row.height());
        p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(text, Qt::ElideRight, name.width()));
        break;
    }
    case Kind::Chat: {
        // The view selects nothing itself, so the highlight is found by comparing keys with the
        // application's selection. It wins over the hover fill.
        const auto& selected = m_list->sidebarModel()->app()->selection();
        if (selected && *selected == index.data(SidebarModel::KeyRole).toString())
            background(Ink::line());
        else if (hovered)
            background(Ink::fill());
        focusRing();
        const bool filed = !index.data(SidebarModel::FolderIdRole).toString().isEmpty();
        const bool busy = index.data(SidebarModel::BusyRole).toBool();
        const int left = row.left() + (filed ? filedInset : textInset);
        // The title gives way to the mark: in a 240 px row it ends at 205 while busy and at 223
        // otherwise.
        const int right = busy ? busyRect(row).left() - 6 : row.right() - sideInset - 8;
        p->setFont(sized(option.font, 13));
        p->setPen(Ink::fg());
        const QRect title(left, row.top(), qMax(0, right - left), row.height());
        p->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(text, Qt::ElideRight, title.width()));
        if (busy) {
            const QRectF mark = busyRect(row);
            // Rotation works about the painter's origin, so the origin is moved to the mark's
            // centre and back. The QRectF matters: a 12 px square at 211 has its centre at 217,
            // where an integer QRect would say 216 and the mark would wobble.
            p->translate(mark.center());
            p->rotate(m_list->busyAngle());
            p->translate(-mark.center());
            Marks::paintGlyph(p, mark, Ink::muted());
        }
        break;
    }
    }
    p->restore();
}

// ---- The column ----

SidebarView::SidebarView(AppModel* model, Preferences* preferences, std::function<void()> presentSettings,
                         QWidget* parent)
    : QWidget(parent)
    , m_model(new SidebarModel(model, preferences, this)) {
    setObjectName(QStringLiteral("sidebar"));

    // The widgets are made without a parent; adding them to the layouts below makes them children
    // of this column.
    m_search = new QLineEdit;
    m_search->setPlaceholderText(QStringLiteral("Search chats"));
    m_search->setAccessibleName(QStringLiteral("Search chats"));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(Symbols::icon(QStringLiteral("magnifyingglass"), Ink::Muted),
                        QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, m_model, &SidebarModel::setQuery);

    m_newFolder = new QToolButton;
    m_newFolder->setIcon(Symbols::icon(QStringLiteral("folder.badge.plus"), Ink::Muted));
    m_newFolder->setIconSize(QSize(18, 18));
    m_newFolder->setAutoRaise(true);
    m_newFolder->setText(QStringLiteral("New Folder"));
    m_newFolder->setAccessibleName(QStringLiteral("New Folder"));
    m_newFolder->setToolTip(QStringLiteral("New folder (Ctrl+Alt+N)"));
    // Tab reaches the button, but a click on it leaves the focus where it was.
    m_newFolder->setFocusPolicy(Qt::TabFocus);
    connect(m_newFolder, &QToolButton::clicked, m_model, &SidebarModel::newFolder);

    m_list = new SidebarList(m_model);
    m_empty = new EmptyState(m_list);
    m_footer = new AccountFooter(model, preferences, std::move(presentSettings));

    auto* top = new QHBoxLayout;
    top->setContentsMargins(10, 10, 8, 6);
    top->setSpacing(4);
    top->addWidget(m_search, 1);
    top->addWidget(m_newFolder);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(top);
    column->addWidget(m_list, 1);
    column->addWidget(m_footer);

    // The member is a plain QWidget because EmptyState is known only in this source file, hence
    // the cast.
    const auto showEmpty = [this] { static_cast<EmptyState*>(m_empty)->setText(m_model->emptyText()); };
    connect(m_model, &SidebarModel::emptyTextChanged, this, showEmpty);
    // The signal reports changes only, so the first text is fetched by hand.
    showEmpty();

    // setTabOrder needs both widgets in the same window, so this has to follow the layouts that
    // give them a parent.
    setTabOrder(m_search, m_newFolder);
    setTabOrder(m_newFolder, m_list);
    setTabOrder(m_list, m_footer);
}

SidebarView::~SidebarView() = default;

QString SidebarView::emptyText() const {
    return static_cast<EmptyState*>(m_empty)->text();
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Ink::page());
}

void SidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is in no layout, so its size is copied by hand. As a child of the list it needs
    // the list's own coordinates, which rect() gives.
    m_empty->setGeometry(m_list->rect());
}

// A user message "Hi" and an answer "Hello" from a model named M give "You:", "Hi", an empty line,
// "M:" and "Hello".
QString SidebarView::transcript(const Chat& chat) {
    QStringList blocks;
    blocks.reserve(chat.messages.size());
    for (const ChatMessage& message : chat.messages) {
        QString label = QStringLiteral("Tesmor");
        // The user role is tested first, so a route on such a message is not looked at. Without a
        // route object, or with a name that is not a string, the label stays "Tesmor".
        if (message.role == QLatin1String("user")) {
            label = QStringLiteral("You");
        } else if (message.route && message.route->isObject()) {
            const QJsonValue name = message.route->toObject().value(QLatin1String("name"));
            if (name.isString())
                label = name.toString();
        }
        blocks.append(label + QStringLiteral(":\n") + message.content);
    }
    // The separator goes only between blocks, so nothing trails the last one, and a chat without
    // messages gives an empty string.
    return blocks.join(QStringLiteral("\n\n"));
}

} // namespace tesmor
