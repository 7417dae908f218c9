#pragma once

#include "netaccel/relays/residential_allocation.h"
#include "proxy/catalogue/location_data.h"
#include "widgets/overlay_dialog.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace quillon {

class BusySpinner;
class DropDown;

// Where the allocation dialog gets its country lists and its random draws; tests and the
// gallery put their own.
struct ResidentialAllocationSources {
    std::function<QCoro::Task<QList<LocationDataDodezi>>()> loadPool1;
    std::function<QCoro::Task<QList<LocationDataPelmar>>(QString language, QString planId)> loadPool2;
    std::function<QRandomGenerator &()> random;

    // The location list managers and the global generator.
    static ResidentialAllocationSources real();
    static void set(std::optional<ResidentialAllocationSources> sources);
    static const ResidentialAllocationSources &current();
};

class DynamicResidentialAllocationPage;

// Pool 1: a country, optionally a city, a count of 1 to 1000 and a name.
class _ProxyPool1Widget : public QWidget {
    Q_OBJECT

public:
    explicit _ProxyPool1Widget(DynamicResidentialAllocationPage *dialog, QWidget *parent = nullptr);

    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    const Pool1Choices &choices() const { return m_choices; }
    DropDown *countryField() const { return m_country; }
    DropDown *cityField() const { return m_cityBox; }
    QLineEdit *countField() const { return m_count; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }

    void onCountryChanged(const QString &code);
    void onCityChanged(const std::optional<QString> &city);
    QCoro::Task<void> saveProxy();

private:
    QCoro::Task<void> loadSettings();
    void showChoices();
    void showCities();
    void setBusy(bool saving);

    QPointer<DynamicResidentialAllocationPage> m_dialog;
    Pool1Choices m_choices;
    bool m_loading = true;
    bool m_saving = false;
    bool m_filling = false;
    QWidget *m_spinnerView = nullptr;
    QWidget *m_form = nullptr;
    DropDown *m_country = nullptr;
    DropDown *m_cityBox = nullptr;
    QLabel *m_noCities = nullptr;
    QLineEdit *m_count = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    BusySpinner *m_saveSpinner = nullptr;
};

// Pool 2: a country of the user's plan with its available exits, a count capped there and
// a name.
class _ProxyPool2Widget : public QWidget {
    Q_OBJECT

public:
    explicit _ProxyPool2Widget(DynamicResidentialAllocationPage *dialog, QWidget *parent = nullptr);

    bool isLoading() const { return m_loading; }
    bool isAdding() const { return m_adding; }
    std::optional<QString> loadError() const { return m_error; }
    const Pool2Choices &choices() const { return m_choices; }
    DropDown *countryField() const { return m_country; }
    QLineEdit *countField() const { return m_count; }
    QLineEdit *nameField() const { return m_name; }
    QLabel *availableLabel() const { return m_available; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *retryButton() const { return m_retry; }

    QCoro::Task<void> loadCountries();
    QCoro::Task<void> addProxies();

private:
    void showState();
    void onCountChanged();

    QPointer<DynamicResidentialAllocationPage> m_dialog;
    Pool2Choices m_choices;
    bool m_loading = true;
    bool m_adding = false;
    bool m_filling = false;
    std::optional<QString> m_error;
    QWidget *m_loadingView = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_retry = nullptr;
    DropDown *m_country = nullptr;
    QLineEdit *m_count = nullptr;
    QLabel *m_available = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    BusySpinner *m_saveSpinner = nullptr;
};

// The dialog in which the user allocates dynamic residential servers of their own, with one
// tab per provider pool. Closes with QDialog::Accepted after a save.
class DynamicResidentialAllocationPage : public OverlayDialog {
    Q_OBJECT

public:
    explicit DynamicResidentialAllocationPage(QWidget *over);

    QTabBar *tabBar() const { return m_tabs; }
    void showTab(int index);
    _ProxyPool1Widget *pool1() const { return m_pool1; }
    // Built when its tab is first shown.
    _ProxyPool2Widget *pool2() const { return m_pool2; }

    // Closes after a save, with a snackbar over the window.
    void closeSaved(const QString &message, bool success);

protected:
    int preferredBoxHeight(int width) const override;

private:
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pages = nullptr;
    _ProxyPool1Widget *m_pool1 = nullptr;
    _ProxyPool2Widget *m_pool2 = nullptr;
};

} // namespace quillon
