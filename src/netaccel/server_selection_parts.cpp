// Stand-ins until the relay tab and the allocation dialog exist: an empty list, dialogs
// that change nothing.
#include "netaccel/server_selection_host.h"

#include <QLabel>

namespace quillon {

QWidget *buildKivoraServerList(ServerSelectionHost &, const QList<ServerEntry> &, QWidget *parent)
{
    return new QLabel(parent);
}

QCoro::Task<void> showCustomServerDialog(ServerSelectionHost &, QString)
{
    co_return;
}

QCoro::Task<bool> showResidentialAllocationDialog(QWidget *)
{
    co_return false;
}

} // namespace quillon
