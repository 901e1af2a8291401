/*
 * Builds a scrolling page of model switches and keeps it in step with the settings store. Updates
 * come at two levels: rebuild() replaces the rows when the list of models changes, while render()
 * adjusts visibility, check marks and enabled state on the widgets that exist. rebuild() ends in
 * render(), so new rows get their state at once. A click goes to the store first, and render()
 * then reads the result back.
 */
#include "views/ModelSettings.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "store/SettingsStore.h"
#include "views/Ink.h"
#include "views/SettingsStatus.h"
#include "views/SheetParts.h"
#include "views/TesmorSpinner.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tesmor {

// The outer loop sets the order of the sections, the inner one keeps the options in the order
// given. With kinds A and B and the models b1, a1, a2, the result is A with a1 and a2, then B with
// b1.
QList<ModelSettings::Section> ModelSettings::sections(const QList<ModelOption>& models) {
    QList<Section> out;
    for (const auto& kind : SettingsStore::kinds()) {
        Section section{kind.label, {}};
        for (const ModelOption& option : models)
            if (option.kind == kind.kind)
                section.options.append(option);
        if (!section.options.isEmpty())
            out.append(section);
    }
    return out;
}

// The order of the tests matters. No models and no error means Loading, even when the store is not
// enabled; an error gives Line whether or not there are models. With models and no error, the
// result is Line if not enabled and None otherwise.
ModelSettings::Status ModelSettings::statusFor(bool noModels, const std::optional<QString>& error,
                                               bool enabled) {
    if (noModels && !error)
        return Status::Loading;
    if (error || !enabled)
        return Status::Line;
    return Status::None;
}

ModelSettings::ModelSettings(AppModel* model, QWidget* parent)
    : SettingsPage(parent)
    , m_model(model) {
    setPageHeight(560);
    SettingsStore* store = model->settings();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which suits a page without a horizontal scroll
    // bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    m_loading = new FormSection(QString(), content);
    auto* loadingRow = new QWidget(m_loading);
    auto* loadingLayout = new QHBoxLayout(loadingRow);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->setSpacing(8);
    loadingLayout->addWidget(new TesmorLoading(16, Ink::Fg, model->clock(), loadingRow));
    QLabel* loadingText = sheets::label(QStringLiteral("Loading models…"), 13, loadingRow);
    sheets::tint(loadingText, sheets::TextInk::Muted);
    loadingLayout->addWidget(loadingText);
    loadingLayout->addStretch(1);
    // The member is declared as a plain QWidget, so the cast is needed to reach addRow(). It holds
    // because the object was created as a FormSection above.
    static_cast<FormSection*>(m_loading)->addRow(loadingRow);
    column->addWidget(m_loading);

    m_statusSection = new FormSection(QString(), content);
    m_status = new SettingsStatus(store, m_statusSection);
    m_statusSection->addRow(m_status);
    column->addWidget(m_statusSection);

    // The model groups get a container and layout of their own, so rebuild() can empty it without
    // touching the loading row, the status line or the note.
    m_sections = new QWidget(content);
    m_sectionsLayout = new QVBoxLayout(m_sections);
    m_sectionsLayout->setContentsMargins(0, 0, 0, 0);
    m_sectionsLayout->setSpacing(18);
    column->addWidget(m_sections);

    m_note = footerText(
        QStringLiteral("Tesmor only routes to models that are on, including the small helper models "
                       "that route and summarise chats. Voice input and read aloud use OpenAI; web "
                       "searches use Perplexity."),
        content);
    column->addWidget(m_note);
    column->addStretch(1);
    scroll->setWidget(content);

    // A new model list changes which rows exist, so it needs a rebuild; the signals below change
    // only the state of existing rows.
    connect(store, &SettingsStore::modelsChanged, this, &ModelSettings::rebuild);
    reloadOnAccountChange(this, model);
    for (auto signal :
         {&SettingsStore::settingsChanged, &SettingsStore::enabledChanged, &SettingsStore::errorChanged})
        connect(store, signal, this, &ModelSettings::render);
    rebuild();
}

// Asks for the settings at each show event, so reopening the page asks again.
void ModelSettings::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    loadSettings(m_model);
}

// Returns null when no row has this id. The pointer is good only until the next rebuild(), which
// deletes the boxes.
QCheckBox* ModelSettings::switchFor(const QString& id) const {
    for (const auto& [option, box] : m_switches)
        if (option.id == id)
            return box;
    return nullptr;
}

void ModelSettings::rebuild() {
    if (!m_model)
        return;
    // The list is emptied before the boxes are deleted, so it never holds dangling pointers.
    m_switches.clear();
    // takeAt() hands over the layout item but frees neither it nor its widget, so both are deleted
    // here. Deleting a group also deletes its rows and switches, and with them their connections.
    while (QLayoutItem* item = m_sectionsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Section& section : sections(m_model->settings()->models())) {
        auto* group = new FormSection(section.title, m_sections);
        for (const ModelOption& option : section.options) {
            auto* row = new QWidget(group);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            auto* names = new QVBoxLayout;
            names->setSpacing(1);
            QLabel* name = sheets::label(option.name, 13, row);
            sheets::tint(name, sheets::TextInk::Fg);
            names->addWidget(name);
            if (option.lab && !option.lab->isEmpty()) {
                QLabel* lab = sheets::label(*option.lab, 11.5, row);
                sheets::tint(lab, sheets::TextInk::Muted);
                names->addWidget(lab);
            }
            rowLayout->addLayout(names, 1);
            auto* box = new QCheckBox(row);
            box->setAccessibleName(option.name);
            if (option.lab && !option.lab->isEmpty())
                box->setAccessibleDescription(*option.lab);
            rowLayout->addWidget(box);
            // The sections list lives only as long as this loop, so the click handler keeps its
            // own copy of the option.
            const ModelOption bound = option;
            // clicked comes from the user and not from setChecked(), so render() cannot trigger a
            // save. The box has already flipped itself by now; render() sets it to what the store
            // holds.
            connect(box, &QCheckBox::clicked, this, [this, bound](bool on) {
                if (m_model)
                    m_model->settings()->set(bound, on);
                render();
            });
            m_switches.append({option, box});
            group->addRow(row);
        }
        m_sectionsLayout->addWidget(group);
    }
    render();
}

void ModelSettings::render() {
    if (!m_model)
        return;
    const SettingsStore* store = m_model->settings();
    const Status status = statusFor(store->models().isEmpty(), store->error(), store->enabled());
    m_loading->setVisible(status == Status::Loading);
    m_statusSection->setVisible(status == Status::Line);
    m_note->setVisible(!store->models().isEmpty());
    // Switches can be changed only once settings are present and the store is enabled; until then
    // they still show a state.
    const bool editable = store->settings() && store->enabled();
    for (const auto& [option, box] : m_switches) {
        // Setting the check mark from the store must not be announced as a change; the blocker is
        // released at the end of each pass.
        const QSignalBlocker blocker(box);
        box->setChecked(store->isOn(option));
        box->setEnabled(editable);
    }
}

} // namespace tesmor
