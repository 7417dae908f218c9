// Stand-ins until the diagnosis and the port scanner exist: an empty dialog.
#include "nettools/tool_dialogs.h"

#include "widgets/overlay_dialog.h"

namespace quillon {

OverlayDialog *createDiagnosticDialog(QWidget *window, bool)
{
    return new OverlayDialog(window);
}

OverlayDialog *createPortScannerDialog(QWidget *window, bool)
{
    return new OverlayDialog(window);
}

} // namespace quillon
