#pragma once

#include <QCoro/QCoroTask>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

class QStackedLayout;
class QToolButton;
class QPushButton;

namespace quillon {

class ChatMessageView;
class ConversationState;
class DropDown;

// The message field: Enter sends, Shift+Enter breaks the line (the keypad's Enter is the
// field's own); it grows with its text up to 480 pixels and then scrolls.
class MessageInput : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int kMaxHeight = 480;
    explicit MessageInput(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void submitRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
};

// A one-line label that ends its text with an ellipsis when it does not fit.
class ElidingTitle : public QLabel {
    Q_OBJECT

public:
    explicit ElidingTitle(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    QString m_full;
};

// The chat page's conversation area: the title bar with the chat's title and the time of its
// last change, the message list (a ChatMessageView, made when a chat with messages is first
// shown) or its empty texts, and the input area with the message field, send/stop, the
// model drop-down, the prompt button and clear-all. It shows ConversationState and hands it
// every action.
class ConversationView : public QWidget {
    Q_OBJECT

public:
    static inline const QString kStopColour = QStringLiteral("#C9180E");

    explicit ConversationView(ConversationState *state, QWidget *parent = nullptr);

    ConversationState *state() const { return m_state; }
    ChatMessageView *messageView() const { return m_messages; }
    MessageInput *input() const { return m_input; }
    QToolButton *sendButton() const { return m_send; }
    DropDown *modelBox() const { return m_modelBox; }
    QLabel *modelsLoadingLabel() const { return m_modelsLoading; }
    QToolButton *promptButton() const { return m_prompt; }
    QToolButton *clearButton() const { return m_clear; }
    ElidingTitle *titleLabel() const { return m_title; }
    QLabel *timeLabel() const { return m_time; }
    QLabel *emptyLabel() const { return m_empty; }
    QWidget *noModelNotice() const { return m_noModel; }
    // Whether the send button shows stop (the selected chat streamed when last drawn).
    bool showsStop() const { return m_streamingShown; }

    void refresh(bool scrollToEnd = false);
    // A piece of the selected chat's reply arrived: only its row is updated (the whole view
    // when the list shown is not the one the reply belongs to).
    void refreshReply(int index);
    // Makes the message list now, so its page has loaded when a conversation is first shown.
    void preloadMessageView();

    QCoro::Task<> _clickClearAllMessages();
    void _clickOnUsePrompt();
    void _copyMessageContent(int index);

Q_SIGNALS:
    // The model settings are wanted (the drop-down's custom item, the no-model notice).
    void settingsRequested();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitTitleBar();
    void build();
    void retranslate();
    void restyle();
    void rebuildModelItems();
    void ensureMessageView();

    QPointer<ConversationState> m_state;
    ElidingTitle *m_title = nullptr;
    QLabel *m_time = nullptr;
    QWidget *m_balance = nullptr;
    QStackedLayout *m_middle = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_listHolder = nullptr;
    ChatMessageView *m_messages = nullptr;
    QWidget *m_noModel = nullptr;
    QLabel *m_noModelText = nullptr;
    QPushButton *m_noModelButton = nullptr;
    MessageInput *m_input = nullptr;
    QToolButton *m_send = nullptr;
    DropDown *m_modelBox = nullptr;
    QLabel *m_modelsLoading = nullptr;
    QToolButton *m_prompt = nullptr;
    QToolButton *m_clear = nullptr;
    QStringList m_itemIds;
    bool m_streamingShown = false;
};

} // namespace quillon
