#include "netaccel/relays/dynamic_residential_allocation_page.h"
#include "widgets/kit_icons.h"

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "netaccel/server_selection_host.h"
#include "proxy/catalogue/country_util.h"
#include "proxy/catalogue/location_data_manager_dodezi.h"
#include "proxy/catalogue/location_data_manager_pelmar.h"
#include "widgets/busy_spinner.h"
#include "widgets/drop_down.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"

#include <QBoxLayout>
#include <QDebug>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

namespace quillon {

namespace {

const QString kAllocationKeys = QStringLiteral("dynamic_residential_allocation_page.");

QString allocationText(const char *key, const QVariantMap &params = {})
{
    return trKey(kAllocationKeys + QString::fromLatin1(key), params);
}

QString common(const char *key)
{
    return trKey(QStringLiteral("common.") + QString::fromLatin1(key));
}

std::optional<ResidentialAllocationSources> &sourcesOverride()
{
    static std::optional<ResidentialAllocationSources> sources;
    return sources;
}

// A section's title: an icon and bold text.
QWidget *sectionTitle(QWidget *parent, const QString &icon, const QString &text)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(8);
    auto *mark = new QLabel(row);
    mark->setFixedSize(20, 20);
    mark->setPixmap(KitIcons::pixmap(icon, KitStyle::primary(parent->palette()), 20, parent->devicePixelRatioF()));
    layout->addWidget(mark);
    auto *label = new QLabel(text, row);
    KitStyle::setKind(label, "strong");
    layout->addWidget(label, 1);
    return row;
}

QLineEdit *numberField(QWidget *parent, const QString &hint)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(hint);
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    edit->setMaxLength(9);
    return edit;
}

// The scrolling column a tab's form stands in, and the row of buttons under it.
struct TabFrame {
    QVBoxLayout *form;
    QHBoxLayout *buttons;
};

TabFrame tabFrame(QWidget *tab)
{
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(24, 12, 24, 12);
    form->setSpacing(8);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 8, 24, 16);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    outer->addLayout(buttons);
    return {form, buttons};
}

QPushButton *button(QWidget *parent, const QString &text, const char *kind)
{
    auto *b = new QPushButton(text, parent);
    KitStyle::setKind(b, kind);
    b->setMinimumWidth(96);
    return b;
}

// A save button's spinner, drawn over its middle while it is hidden text.
BusySpinner *spinnerOn(QPushButton *b)
{
    auto *spinner = new BusySpinner(18, b);
    spinner->setColor(b->palette().color(QPalette::ButtonText));
    spinner->hide();
    return spinner;
}

void showSpinner(QPushButton *b, BusySpinner *spinner, bool on, const QString &text)
{
    b->setText(on ? QString() : text);
    spinner->move((b->width() - spinner->width()) / 2, (b->height() - spinner->height()) / 2);
    spinner->setVisible(on);
}

QString titled(const QString &title, const QString &message)
{
    return title + QStringLiteral(": ") + message;
}

} // namespace

// ---------------------------------------------------------------------------------------

ResidentialAllocationSources ResidentialAllocationSources::real()
{
    ResidentialAllocationSources s;
    s.loadPool1 = []() -> QCoro::Task<QList<LocationDataDodezi>> {
        co_return co_await LocationDataManagerDodezi::loadLocations();
    };
    s.loadPool2 = [](QString language, QString planId) -> QCoro::Task<QList<LocationDataPelmar>> {
        co_return co_await LocationDataManagerPelmar::getProxyCountries(language, planId);
    };
    s.random = []() -> QRandomGenerator & { return *QRandomGenerator::global(); };
    return s;
}

void ResidentialAllocationSources::set(std::optional<ResidentialAllocationSources> sources)
{
    sourcesOverride() = std::move(sources);
}

const ResidentialAllocationSources &ResidentialAllocationSources::current()
{
    if (sourcesOverride())
        return *sourcesOverride();
    static const ResidentialAllocationSources real = ResidentialAllocationSources::real();
    return real;
}

// ---------------------------------------------------------------------------------------

_ProxyPool1Widget::_ProxyPool1Widget(DynamicResidentialAllocationPage *dialog, QWidget *parent)
    : QWidget(parent)
    , m_dialog(dialog)
{
    setObjectName(QStringLiteral("_ProxyPool1Widget"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    m_spinnerView = BusySpinner::centredPane(32, this);
    stack->addWidget(m_spinnerView);

    m_form = new QWidget(this);
    const TabFrame frame = tabFrame(m_form);
    frame.form->addWidget(sectionTitle(m_form, QStringLiteral("place"), allocationText("country")));
    m_country = new DropDown(m_form);
    m_country->setObjectName(QStringLiteral("pool1Country"));
    m_country->setMinimumHeight(40);
    connect(m_country, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling && index >= 0)
            onCountryChanged(m_country->itemData(index).toString());
    });
    frame.form->addWidget(m_country);

    frame.form->addWidget(sectionTitle(m_form, QStringLiteral("location_city"), allocationText("city_optional")));
    m_cityBox = new DropDown(m_form);
    m_cityBox->setObjectName(QStringLiteral("pool1City"));
    m_cityBox->setMinimumHeight(40);
    m_cityBox->setPlaceholderText(allocationText("select_city"));
    connect(m_cityBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling || index < 0)
            return;
        const QVariant city = m_cityBox->itemData(index);
        onCityChanged(city.isValid() ? std::optional<QString>(city.toString()) : std::nullopt);
    });
    frame.form->addWidget(m_cityBox);
    m_noCities = new QLabel(allocationText("no_cities_available"), m_form);
    m_noCities->setObjectName(QStringLiteral("pool1NoCities"));
    m_noCities->setWordWrap(true);
    KitStyle::setKind(m_noCities, "subtitle");
    QFont italic = m_noCities->font();
    italic.setItalic(true);
    m_noCities->setFont(italic);
    frame.form->addWidget(m_noCities);

    frame.form->addWidget(sectionTitle(m_form, QStringLiteral("numbers"), allocationText("count")));
    m_count = numberField(m_form, QStringLiteral("1-1000"));
    m_count->setObjectName(QStringLiteral("pool1Count"));
    m_count->setText(QStringLiteral("1"));
    frame.form->addWidget(m_count);

    frame.form->addWidget(sectionTitle(m_form, QStringLiteral("tag"), allocationText("name_note_optional")));
    m_name = new QLineEdit(m_form);
    m_name->setObjectName(QStringLiteral("pool1Name"));
    m_name->setPlaceholderText(allocationText("name_hint"));
    frame.form->addWidget(m_name);
    frame.form->addStretch(1);

    m_cancel = button(m_form, common("actions.cancel"), "text");
    m_cancel->setObjectName(QStringLiteral("pool1Cancel"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_dialog)
            m_dialog->done(QDialog::Rejected);
    });
    m_save = button(m_form, common("actions.save"), "filled");
    m_save->setObjectName(QStringLiteral("pool1Save"));
    m_saveSpinner = spinnerOn(m_save);
    if (m_dialog)
        m_dialog->setAcceptButton(m_save);
    connect(m_save, &QPushButton::clicked, this, [this] { saveProxy(); });
    frame.buttons->addWidget(m_cancel);
    frame.buttons->addWidget(m_save);
    stack->addWidget(m_form);
    m_form->hide();

    loadSettings();
}

QCoro::Task<void> _ProxyPool1Widget::loadSettings()
{
    QPointer<_ProxyPool1Widget> self(this);
    m_loading = true;
    const QString language = ResidentialAllocation::language();
    const QString remembered = AppSetting::getUserStringConfig(ResidentialAllocation::kLastPool1CountryKey,
                                                               QStringLiteral("US"));
    std::optional<QList<LocationDataDodezi>> locations;
    try {
        locations = co_await ResidentialAllocationSources::current().loadPool1();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("加载设置失败: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    const bool hideChina = AppSetting::getUserBoolConfig(ResidentialAllocation::kHideChinaKey, true);
    if (locations)
        m_choices.load(*locations, language, remembered, hideChina);
    else
        m_choices.loadFallback(language, hideChina);
    m_loading = false;
    showChoices();
}

void _ProxyPool1Widget::showChoices()
{
    m_filling = true;
    m_country->clear();
    const QString language = ResidentialAllocation::language();
    for (const QString &code : m_choices.offered())
        m_country->addItem(CountryUtil::getCountryName(code, language) + QStringLiteral(" (") + code + QLatin1Char(')'),
                           code);
    m_country->setCurrentIndex(m_country->findData(m_choices.country()));
    m_filling = false;
    showCities();
    m_spinnerView->hide();
    m_form->show();
}

void _ProxyPool1Widget::showCities()
{
    m_filling = true;
    m_cityBox->clear();
    const bool any = !m_choices.cities().isEmpty();
    if (any) {
        m_cityBox->addItem(allocationText("random_city"));
        for (const QString &city : m_choices.cities())
            m_cityBox->addItem(city, city);
        const int at = m_choices.city() ? m_cityBox->findData(*m_choices.city()) : -1;
        m_cityBox->setCurrentIndex(at);
    }
    m_cityBox->setVisible(any);
    m_noCities->setVisible(!any);
    m_filling = false;
}

void _ProxyPool1Widget::onCountryChanged(const QString &code)
{
    if (m_choices.chooseCountry(code))
        showCities();
}

void _ProxyPool1Widget::onCityChanged(const std::optional<QString> &city)
{
    m_choices.chooseCity(city);
}

void _ProxyPool1Widget::setBusy(bool saving)
{
    m_saving = saving;
    m_cancel->setEnabled(!saving);
    m_save->setEnabled(!saving);
    showSpinner(m_save, m_saveSpinner, saving, common("actions.save"));
}

QCoro::Task<void> _ProxyPool1Widget::saveProxy()
{
    if (m_saving || m_loading)
        co_return;
    const std::optional<qint64> count = ResidentialAllocation::parsePool1Count(m_count->text());
    if (!count) {
        Snackbar::show(this, titled(common("status.error"), allocationText("invalid_count")), Snackbar::Kind::Warning,
                       std::chrono::seconds(2));
        co_return;
    }
    setBusy(true);
    try {
        const QString language = ResidentialAllocation::language();
        const auto entries = ResidentialAllocation::pool1Entries(m_choices.country(), m_choices.city(), *count,
                                                                 m_name->text(), language);
        DynamicResidentialManager::addAll(entries);
        AppSetting::setUserStringConfig(ResidentialAllocation::kLastPool1CountryKey, m_choices.country());
        qDebug().noquote() << QStringLiteral("Pool1: 保存选中国家: ") + m_choices.country();
        if (m_dialog) {
            m_dialog->closeSaved(titled(common("status.success"),
                                        *count == 1 ? allocationText("successfully_saved")
                                                    : allocationText("successfully_added") + QStringLiteral(": ")
                                                        + QString::number(*count)),
                                 true);
        }
        co_return;
    } catch (const std::exception &e) {
        Snackbar::show(this,
                       titled(common("status.error"), allocationText("failed_to_save") + QStringLiteral(": ")
                                                          + QString::fromUtf8(e.what())),
                       Snackbar::Kind::Failure, std::chrono::seconds(3));
    }
    setBusy(false);
}

// ---------------------------------------------------------------------------------------

_ProxyPool2Widget::_ProxyPool2Widget(DynamicResidentialAllocationPage *dialog, QWidget *parent)
    : QWidget(parent)
    , m_dialog(dialog)
{
    setObjectName(QStringLiteral("_ProxyPool2Widget"));
    const TabFrame frame = tabFrame(this);
    frame.form->addWidget(sectionTitle(this, QStringLiteral("place"), allocationText("country")));

    m_loadingView = new QWidget(this);
    auto *loadingRow = new QHBoxLayout(m_loadingView);
    loadingRow->setContentsMargins(0, 8, 0, 8);
    loadingRow->setSpacing(10);
    loadingRow->addWidget(new BusySpinner(20, m_loadingView));
    auto *loadingText = new QLabel(allocationText("loading_countries"), m_loadingView);
    KitStyle::setKind(loadingText, "subtitle");
    loadingRow->addWidget(loadingText, 1);
    frame.form->addWidget(m_loadingView);

    m_country = new DropDown(this);
    m_country->setObjectName(QStringLiteral("pool2Country"));
    m_country->setMinimumHeight(40);
    connect(m_country, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling || index < 0)
            return;
        m_choices.choose(m_country->itemData(index).toString());
        showState();
    });
    frame.form->addWidget(m_country);

    m_errorView = new QFrame(this);
    m_errorView->setObjectName(QStringLiteral("pool2Error"));
    const QColor err = KitStyle::error(palette());
    m_errorView->setStyleSheet(QStringLiteral("QFrame#pool2Error{border:1px solid %1;border-radius:8px;background:%2;}")
                                   .arg(err.name(), QColor(err.red(), err.green(), err.blue(), 20).name(QColor::HexArgb)));
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setContentsMargins(12, 10, 12, 10);
    m_errorText = new QLabel(m_errorView);
    m_errorText->setObjectName(QStringLiteral("pool2ErrorText"));
    m_errorText->setWordWrap(true);
    KitStyle::setKind(m_errorText, "error");
    errorLayout->addWidget(m_errorText);
    m_retry = button(m_errorView, allocationText("retry"), "outlined");
    m_retry->setObjectName(QStringLiteral("pool2Retry"));
    connect(m_retry, &QPushButton::clicked, this, [this] { loadCountries(); });
    errorLayout->addWidget(m_retry, 0, Qt::AlignLeft);
    frame.form->addWidget(m_errorView);

    frame.form->addWidget(sectionTitle(this, QStringLiteral("numbers"), allocationText("count")));
    auto *countRow = new QHBoxLayout;
    countRow->setSpacing(10);
    m_count = numberField(this, QStringLiteral("1"));
    m_count->setObjectName(QStringLiteral("pool2Count"));
    m_count->setText(QStringLiteral("1"));
    connect(m_count, &QLineEdit::textChanged, this, [this] { onCountChanged(); });
    countRow->addWidget(m_count, 1);
    m_available = new QLabel(this);
    m_available->setObjectName(QStringLiteral("pool2Available"));
    KitStyle::setKind(m_available, "subtitle");
    countRow->addWidget(m_available);
    frame.form->addLayout(countRow);

    frame.form->addWidget(sectionTitle(this, QStringLiteral("tag"), allocationText("name_note_optional")));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("pool2Name"));
    m_name->setPlaceholderText(allocationText("optional_custom_name"));
    frame.form->addWidget(m_name);
    frame.form->addStretch(1);

    m_cancel = button(this, common("actions.cancel"), "text");
    m_cancel->setObjectName(QStringLiteral("pool2Cancel"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_dialog)
            m_dialog->done(QDialog::Rejected);
    });
    m_save = button(this, common("actions.save"), "filled");
    m_save->setObjectName(QStringLiteral("pool2Save"));
    m_saveSpinner = spinnerOn(m_save);
    if (m_dialog)
        m_dialog->setAcceptButton(m_save);
    connect(m_save, &QPushButton::clicked, this, [this] { addProxies(); });
    frame.buttons->addWidget(m_cancel);
    frame.buttons->addWidget(m_save);

    showState();
    loadCountries();
}

void _ProxyPool2Widget::showState()
{
    m_loadingView->setVisible(m_loading && !m_error);
    m_errorView->setVisible(m_error.has_value());
    m_country->setVisible(!m_loading && !m_error);
    if (m_error)
        m_errorText->setText(allocationText("load_failed") + QStringLiteral(": ") + *m_error);
    m_available->setText(m_loading ? QString() : QStringLiteral("/ ") + QString::number(m_choices.shownAvailable()));
    m_available->setVisible(!m_loading);
    const bool enabled = !m_loading && !m_error && !m_adding;
    m_cancel->setEnabled(enabled);
    m_save->setEnabled(enabled);
    m_retry->setEnabled(!m_loading);
}

void _ProxyPool2Widget::onCountChanged()
{
    if (m_filling)
        return;
    const std::optional<QString> corrected = ResidentialAllocation::pool2Correction(m_count->text(), m_choices.limit());
    if (corrected && *corrected != m_count->text()) {
        m_filling = true;
        m_count->setText(*corrected);
        m_count->setCursorPosition(int(corrected->size()));
        m_filling = false;
    }
}

QCoro::Task<void> _ProxyPool2Widget::loadCountries()
{
    QPointer<_ProxyPool2Widget> self(this);
    m_loading = true;
    showState();
    const QString plan = AppSetting::getUserStringConfig(ResidentialAllocation::kPlanKey, QStringLiteral("ccccc"));
    const QString language = ResidentialAllocation::language();
    const QString remembered = AppSetting::getUserStringConfig(ResidentialAllocation::kLastPool2CountryKey,
                                                               QStringLiteral("HK"));
    std::optional<QString> failure;
    QList<LocationDataPelmar> countries;
    try {
        countries = co_await ResidentialAllocationSources::current().loadPool2(language, plan);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_loading = false;
    if (failure) {
        m_error = failure;
        showState();
        co_return;
    }
    m_error.reset();
    m_choices.load(countries, remembered, AppSetting::getUserBoolConfig(ResidentialAllocation::kHideChinaKey, true));
    m_filling = true;
    m_country->clear();
    const QString available = allocationText("available");
    for (const LocationDataPelmar &c : m_choices.countries()) {
        m_country->addItem(c.name + QStringLiteral(" (") + QString::number(c.count) + QLatin1Char(' ') + available
                               + QLatin1Char(')'),
                           c.code);
    }
    m_country->setCurrentIndex(m_country->findData(m_choices.code()));
    m_filling = false;
    showState();
}

QCoro::Task<void> _ProxyPool2Widget::addProxies()
{
    if (m_loading || m_error || m_adding)
        co_return;
    m_adding = true;
    showState();
    showSpinner(m_save, m_saveSpinner, true, common("actions.save"));
    try {
        const LocationDataPelmar country = m_choices.forSave();
        const qint64 n = ResidentialAllocation::pool2Count(m_count->text(), country.count);
        const auto entries = ResidentialAllocation::pool2Entries(country, n, m_name->text(),
                                                                 ResidentialAllocationSources::current().random());
        DynamicResidentialManager::addAll(entries);
        AppSetting::setUserStringConfig(ResidentialAllocation::kLastPool2CountryKey, m_choices.code());
        if (m_dialog)
            m_dialog->closeSaved(allocationText("successfully_added"), true);
        co_return;
    } catch (const std::exception &e) {
        Snackbar::show(this, allocationText("failed_to_add", {{QStringLiteral("error"), QString::fromUtf8(e.what())}}),
                       Snackbar::Kind::Failure, std::chrono::seconds(3));
    }
    m_adding = false;
    showSpinner(m_save, m_saveSpinner, false, common("actions.save"));
    showState();
}

// ---------------------------------------------------------------------------------------

DynamicResidentialAllocationPage::DynamicResidentialAllocationPage(QWidget *over)
    : OverlayDialog(over)
{
    setObjectName(QStringLiteral("DynamicResidentialAllocationPage"));
    setBoxSize(540);
    setCornerRadius(16);
    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 12, 0);
    bar->addSpacing(32);
    auto *title = new QLabel(allocationText("title"), card());
    title->setObjectName(QStringLiteral("allocationTitle"));
    title->setAlignment(Qt::AlignCenter);
    KitStyle::setKind(title, "title");
    bar->addWidget(title, 1);
    auto *close = new QToolButton(card());
    close->setObjectName(QStringLiteral("allocationClose"));
    KitStyle::setKind(close, "icon");
    close->setFixedSize(32, 32);
    close->setIconSize(QSize(20, 20));
    close->setIcon(KitIcons::icon(QStringLiteral("close"), palette().color(QPalette::WindowText), 20));
    close->setToolTip(common("actions.close"));
    close->setAccessibleName(close->toolTip());
    connect(close, &QToolButton::clicked, this, [this] { done(QDialog::Rejected); });
    bar->addWidget(close);
    column->addLayout(bar);

    m_tabs = new QTabBar(card());
    m_tabs->setObjectName(QStringLiteral("allocationTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(true);
    m_tabs->addTab(allocationText("pool1"));
    m_tabs->addTab(allocationText("pool2"));
    const QPalette p = palette();
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab{background:transparent;color:%1;border:none;padding:10px 16px;"
                                         "font-size:14px;border-bottom:1px solid %3;}"
                                         "QTabBar::tab:selected{color:%2;border-bottom:2px solid %2;font-weight:600;}")
                              .arg(KitStyle::muted(p).name(), KitStyle::primary(p).name(), p.color(QPalette::Mid).name()));
    column->addWidget(m_tabs);

    m_pages = new QStackedWidget(card());
    m_pool1 = new _ProxyPool1Widget(this, m_pages);
    m_pages->addWidget(m_pool1);
    column->addWidget(m_pages, 1);
    connect(m_tabs, &QTabBar::currentChanged, this, &DynamicResidentialAllocationPage::showTab);
}

void DynamicResidentialAllocationPage::showTab(int index)
{
    if (m_tabs->currentIndex() != index) {
        m_tabs->setCurrentIndex(index);
        return;
    }
    if (index == 1 && !m_pool2) {
        m_pool2 = new _ProxyPool2Widget(this, m_pages);
        m_pages->addWidget(m_pool2);
    }
    m_pages->setCurrentWidget(index == 1 ? static_cast<QWidget *>(m_pool2) : m_pool1);
    if (isVisible())
        focusFirstField();
}

void DynamicResidentialAllocationPage::closeSaved(const QString &message, bool success)
{
    QWidget *window = parentWidget();
    done(QDialog::Accepted);
    if (window)
        Snackbar::show(window, message, success ? Snackbar::Kind::Success : Snackbar::Kind::Plain,
                       std::chrono::seconds(2));
}

int DynamicResidentialAllocationPage::preferredBoxHeight(int) const
{
    // At most 72 % of the window's height; the tabs scroll inside.
    const QWidget *window = parentWidget();
    return window ? int(window->height() * 0.72) : 560;
}

// The seam the server picker calls.
QCoro::Task<bool> showResidentialAllocationDialog(QWidget *over)
{
    const int result = co_await OverlayDialog::run(new DynamicResidentialAllocationPage(over));
    co_return result == QDialog::Accepted;
}

} // namespace quillon
