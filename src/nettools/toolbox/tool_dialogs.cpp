#include "nettools/toolbox/tool_dialogs.h"

#include "nettools/toolbox/diagnostic_dialog.h"
#include "nettools/toolbox/port_scanner_dialog.h"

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
