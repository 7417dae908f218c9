#pragma once

#include "core/notebook/notebook_fixture.h"
#include "notes/editor/markdown_editor_state.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

namespace quillon::testing {

// A timer on a clock the test advances by hand.
class ManualTimer : public EditorTimer {
public:
    void start(int milliseconds, std::function<void()> fire) override
    {
        m_due = m_now + milliseconds;
        m_fire = std::move(fire);
    }
    void stop() override
    {
        m_due = -1;
        m_fire = nullptr;
    }
    bool isActive() const override { return m_due >= 0; }

    void advance(int milliseconds)
    {
        const qint64 target = m_now + milliseconds;
        while (m_due >= 0 && m_due <= target) {
            m_now = m_due;
            m_due = -1;
            auto fire = std::move(m_fire);
            m_fire = nullptr;
            fire();
        }
        m_now = target;
    }

private:
    qint64 m_now = 0;
    qint64 m_due = -1;
    std::function<void()> m_fire;
};

class RecordingShareSheet : public ShareSheet {
public:
    Outcome share(const QString &text, const std::optional<QRect> &origin) override
    {
        shared = text;
        sharedOrigin = origin;
        return outcome;
    }
    Outcome outcome = Outcome::Copied;
    QString shared;
    std::optional<QRect> sharedOrigin;
};

// Scripted answers for the editor's dialogs, and a record of what it showed.
class ScriptedPlatform : public MarkdownEditorPlatform {
public:
    QCoro::Task<bool> confirmDelete() override
    {
        ++confirmations;
        co_return confirmAnswer;
    }
    QCoro::Task<std::optional<QString>> chooseDirectory() override
    {
        ++chooserOpened;
        if (!chooserError.isEmpty())
            throw std::runtime_error(chooserError.toStdString());
        // A copy: co_return may move from what it is given.
        std::optional<QString> answer = chosenFolder;
        co_return answer;
    }
    void setClipboardText(const QString &text) override { clipboard = text; }
    void showNotice(const EditorNotice &notice) override { notices.append(notice); }
    ShareSheet &shareSheet() override { return share; }
    void openUrl(const QUrl &url) override { opened.append(url); }

    bool confirmAnswer = false;
    int confirmations = 0;
    std::optional<QString> chosenFolder;
    QString chooserError;
    int chooserOpened = 0;
    QString clipboard;
    QList<EditorNotice> notices;
    RecordingShareSheet share;
    QList<QUrl> opened;
};

// An editor state on a private notebook folder, a manual timer and scripted dialogs.
struct EditorFixture {
    NotebookFixture notebooks;
    ScriptedPlatform platform;
    ManualTimer *timer = nullptr;
    std::unique_ptr<MarkdownEditorState> state;

    explicit EditorFixture(const QString &title = QStringLiteral("MDNew")) { start(title); }

    void start(const QString &title = QStringLiteral("MDNew"))
    {
        auto manual = std::make_unique<ManualTimer>();
        timer = manual.get();
        state = std::make_unique<MarkdownEditorState>(title, platform, std::move(manual), &notebooks.db);
    }

    // Advances the database clock, so every write gets a later update time.
    void tick() { notebooks.clock = notebooks.clock.addSecs(1); }

    QString createDocument(const QString &content)
    {
        tick();
        const QString id = notebooks.db.createMarkdown(content).value(QStringLiteral("id")).toString();
        state->_loadMarkdowns();
        return id;
    }

    QString contentOf(const QString &id)
    {
        const auto row = notebooks.db.getMarkdown(id);
        return row ? row->value(QStringLiteral("content")).toString() : QString();
    }

    QStringList listedIds() const
    {
        QStringList ids;
        for (const QVariantMap &row : state->documents())
            ids.append(row.value(QStringLiteral("id")).toString());
        return ids;
    }

    // Types at the end of the editor's text, as the field reports a user's change.
    void type(const QString &text)
    {
        tick();
        const QString next = state->controller().text + text;
        state->userEdited(next, int(next.size()), int(next.size()));
    }
};

} // namespace quillon::testing
