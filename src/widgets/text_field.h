#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;

namespace quillon {

// A labelled single-line field with an optional leading icon, optional hidden input with
// an eye button that shows it, and an inline error line under it. Label and errors are
// translation keys, re-translated when the language changes. The validator answers the
// error key for a text, or an empty text when the text is fine; it runs on validate() only.
class TextField : public QWidget {
    Q_OBJECT

public:
    using Validator = std::function<QString(const QString &text)>;

    explicit TextField(const QString &labelKey, const QString &iconName = {}, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    void clear();
    QLineEdit *lineEdit() const { return m_edit; }
    QLabel *label() const { return m_label; }
    QLabel *errorLabel() const { return m_error; }

    // Hidden input; with `toggle` an eye button flips between hidden and shown.
    void setPassword(bool hidden, bool toggle);
    void setObscured(bool obscured);
    bool isObscured() const;
    QAction *toggleAction() const { return m_toggle; }

    void setValidator(Validator validator) { m_validator = std::move(validator); }
    // Runs the validator and shows its message; answers whether the text passed.
    bool validate();
    void setErrorKey(const QString &key);
    void clearError() { setErrorKey(QString()); }
    QString errorKey() const { return m_errorKey; }
    // The message shown under the field, empty when none is.
    QString errorText() const;

Q_SIGNALS:
    void textChanged(const QString &text);
    void obscuredChanged(bool obscured);
    void returnPressed();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refreshIcons();

    QString m_labelKey;
    QString m_iconName;
    QString m_errorKey;
    Validator m_validator;
    QLabel *m_label = nullptr;
    QLineEdit *m_edit = nullptr;
    QLabel *m_error = nullptr;
    QAction *m_leading = nullptr;
    QAction *m_toggle = nullptr;
};

// The fields of one form, validated together: every field shows its message at once.
class FieldGroup {
public:
    void add(TextField *field) { m_fields.append(field); }
    bool validate();
    void clearErrors();

private:
    QList<QPointer<TextField>> m_fields;
};

} // namespace quillon
