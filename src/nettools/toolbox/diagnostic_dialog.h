#pragma once

#include "nettools/toolbox/diagnostic_run.h"
#include "widgets/overlay_dialog.h"

#include <QPointer>

#include <array>
#include <memory>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace quillon {

// The diagnosis over the window: a 720 by 640 box that a tap outside closes when the window
// is wide, else a page filling the window that only its close button closes. It shows a
// confirmation first; the checks are DiagnosticRun's. Closing it ends the run.
class DiagnosticDialog : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr QSize kPanelSize{720, 640};

    DiagnosticDialog(QWidget *window, bool wide, DiagnosticRun::Seams seams = DiagnosticRun::Seams::real());
    ~DiagnosticDialog() override;

    DiagnosticRun *run() const { return m_run; }
    bool isWideLayout() const { return m_wide; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *restartButton() const { return m_restart; }
    QToolButton *closeButton() const { return m_close; }
    QLabel *progressLabel() const { return m_progressText; }
    QLabel *summaryLabel() const { return m_summaryText; }
    bool confirmationShown() const;
    // Whether an item shows its spinner ("diagnosing") or its result card, or neither.
    bool itemDiagnosing(int step) const;
    bool itemCardShown(int step) const;
    void setItemExpanded(int step, bool expanded);
    QString itemDetailsText(int step) const;

    void closeDialog();
    void done(int result) override;

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Item;
    void buildUi();
    void refresh();

    QPointer<DiagnosticRun> m_run;
    bool m_wide = true;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    QWidget *m_confirmation = nullptr;
    QLabel *m_confirmIcon = nullptr;
    QLabel *m_confirmTitle = nullptr;
    QLabel *m_confirmMessage = nullptr;
    QPushButton *m_start = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_progressText = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_completeText = nullptr;
    std::array<std::unique_ptr<Item>, DiagnosticRun::kStepTotal> m_items;
    QFrame *m_summary = nullptr;
    QLabel *m_summaryIcon = nullptr;
    QLabel *m_summaryText = nullptr;
    QPushButton *m_restart = nullptr;
};

} // namespace quillon
