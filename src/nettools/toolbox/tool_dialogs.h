#pragma once

class QWidget;

namespace quillon {

class OverlayDialog;

// The toolbox's network-check dialogs, made (not opened) for a window; `wide` is whether
// the window is at least 600 logical pixels wide, which chooses the dialog's layout.
OverlayDialog *createDiagnosticDialog(QWidget *window, bool wide);
OverlayDialog *createPortScannerDialog(QWidget *window, bool wide);

} // namespace quillon
