#include "nettools/tool_dialogs.h"

#include "nettools/diagnostic_dialog.h"
#include "nettools/port_scanner_dialog.h"

namespace quillon {

OverlayDialog *createDiagnosticDialog(QWidget *window, bool wide)
{
    return new DiagnosticDialog(window, wide);
}

OverlayDialog *createPortScannerDialog(QWidget *window, bool wide)
{
    return new PortScannerDialog(window, wide);
}

} // namespace quillon
