#include "core/appearance/theme_controller.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "widgets/clickable_frame.h"
#include "widgets/confirm_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QComboBox>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QFrame>
#include <QImage>

#include <cmath>
#include <memory>

using namespace quillon;
using namespace std::chrono_literals;

namespace {

QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

} // namespace

class TestKit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void confirmAnswers_data();
    void confirmAnswers();
    void informNotDismissible();
    void dialogsStackAndFollowTheWindow();
    void windowGoneEndsTheWait();
    void acceptCheckKeepsTheDialogOpen();
    void tabStaysInTheDialog();
    void snackbarKinds();
    void snackbarBusyAndOwnColours();
    void snackbarKeepsClearOfMarkedWidgets();
    void dropDownDrawsOneArrow();
    void radioButtonsShowInBothThemes_data();
    void radioButtonsShowInBothThemes();
    void textFieldErrors();
    void clickableFrameTaps_data();
    void clickableFrameTaps();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<QWidget> m_window;
};

void TestKit::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->changeLocale(QStringLiteral("en_US"));
    ServiceLocator::put(m_translations.get());
    m_window = std::make_unique<QWidget>();
    m_window->resize(900, 700);
    m_window->show();
}

void TestKit::cleanup()
{
    m_window.reset();
    ServiceLocator::clear();
    m_translations.reset();
    m_settings.reset();
}

void TestKit::confirmAnswers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("answer");
    QTest::newRow("confirm") << "confirm" << true;
    QTest::newRow("cancel") << "cancel" << false;
    QTest::newRow("click outside") << "outside" << false;
    QTest::newRow("escape") << "escape" << false;
}

void TestKit::confirmAnswers()
{
    QFETCH(QString, action);
    QFETCH(bool, answer);
    auto task = ConfirmDialog::confirm(m_window.get(), QStringLiteral("Title"), QStringLiteral("Message"),
            QStringLiteral("No"), QStringLiteral("Yes"));
    OverlayDialog *dialog = OverlayDialog::topDialog(m_window.get());
    QVERIFY(dialog);
    QCOMPARE(dialog->geometry(), m_window->rect());
    QVERIFY(m_window->rect().contains(dialog->card()->geometry()));
    if (action == QLatin1String("confirm")) {
        QTest::mouseClick(button(dialog, QStringLiteral("Yes")), Qt::LeftButton);
    } else if (action == QLatin1String("cancel")) {
        QTest::mouseClick(button(dialog, QStringLiteral("No")), Qt::LeftButton);
    } else if (action == QLatin1String("outside")) {
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    } else {
        QTest::keyClick(dialog, Qt::Key_Escape);
    }
    QCOMPARE(testing::await(std::move(task)), answer);
    QTRY_VERIFY(m_window->findChildren<OverlayDialog *>().isEmpty());
}

void TestKit::informNotDismissible()
{
    auto task = ConfirmDialog::inform(m_window.get(), QStringLiteral("Done"), QStringLiteral("It worked"), QStringLiteral("OK"),
            ConfirmDialog::Tone::Success, false);
    auto *dialog = qobject_cast<ConfirmDialog *>(OverlayDialog::topDialog(m_window.get()));
    QVERIFY(dialog);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(OverlayDialog::topDialog(m_window.get()), dialog);
    QTest::mouseClick(button(dialog, QStringLiteral("OK")), Qt::LeftButton);
    testing::await(std::move(task));
    QVERIFY(!OverlayDialog::topDialog(m_window.get()));
}

void TestKit::dialogsStackAndFollowTheWindow()
{
    auto lower = ConfirmDialog::confirm(m_window.get(), QStringLiteral("Lower"), QString(), QStringLiteral("No"),
            QStringLiteral("Yes"));
    OverlayDialog *first = OverlayDialog::topDialog(m_window.get());
    auto upper = ConfirmDialog::confirm(first, QStringLiteral("Upper"), QString(), QStringLiteral("No"), QStringLiteral("Yes"));
    OverlayDialog *second = OverlayDialog::topDialog(m_window.get());
    QVERIFY(second != first);
    QCOMPARE(OverlayDialog::openDialogs(m_window.get()), (QList<OverlayDialog *>{first, second}));

    m_window->resize(400, 300);
    QCOMPARE(second->geometry(), QRect(0, 0, 400, 300));
    QCOMPARE(second->card()->width(), 400 - 2 * OverlayDialog::kWindowMargin);

    QTest::mouseClick(button(second, QStringLiteral("Yes")), Qt::LeftButton);
    QCOMPARE(testing::await(std::move(upper)), true);
    QCOMPARE(OverlayDialog::topDialog(m_window.get()), first);
    QTest::mouseClick(button(first, QStringLiteral("No")), Qt::LeftButton);
    QCOMPARE(testing::await(std::move(lower)), false);
}

void TestKit::windowGoneEndsTheWait()
{
    auto task = OverlayDialog::run(new ConfirmDialog(m_window.get(), QStringLiteral("T"), QStringLiteral("M")));
    QTimer::singleShot(0, this, [this] { m_window.reset(); });
    QCOMPARE(testing::await(std::move(task)), OverlayDialog::kDismissed);
}

void TestKit::acceptCheckKeepsTheDialogOpen()
{
    auto *dialog = new ConfirmDialog(m_window.get(), QStringLiteral("T"), QString());
    dialog->addButton(QStringLiteral("Go"), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled);
    int checks = 0;
    dialog->setAcceptCheck([&checks] { return ++checks > 1; });
    auto task = OverlayDialog::run(dialog);
    QTest::mouseClick(button(dialog, QStringLiteral("Go")), Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(OverlayDialog::topDialog(m_window.get()));
    QTest::mouseClick(button(dialog, QStringLiteral("Go")), Qt::LeftButton);
    QCOMPARE(testing::await(std::move(task)), int(QDialog::Accepted));
    QCOMPARE(checks, 2);
}

void TestKit::tabStaysInTheDialog()
{
    auto *under = new QLineEdit(m_window.get());
    under->show();
    auto *dialog = new ConfirmDialog(m_window.get(), QStringLiteral("T"), QString());
    auto *field = new TextField(QStringLiteral("auth.login.email"));
    dialog->addContent(field);
    QPushButton *cancel = dialog->addButton(QStringLiteral("No"), QDialog::Rejected, ConfirmDialog::ButtonKind::Text);
    QPushButton *ok = dialog->addButton(QStringLiteral("Yes"), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled);
    auto task = OverlayDialog::run(dialog);
    QApplication::setActiveWindow(m_window.get());
    field->lineEdit()->setFocus();
    QList<QWidget *> seen;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget();
    }
    QCOMPARE(seen, (QList<QWidget *>{cancel, ok, field->lineEdit(), cancel}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), field->lineEdit());
    QVERIFY(!under->hasFocus());
    dialog->done(QDialog::Rejected);
    testing::await(std::move(task));
}

void TestKit::snackbarKinds()
{
    Snackbar *plain = Snackbar::show(m_window.get(), QStringLiteral("Saved"), Snackbar::Kind::Plain, 60s);
    QCOMPARE(Snackbar::current(m_window.get()), plain);
    QVERIFY(plain->geometry().bottom() < m_window->height());
    QVERIFY(plain->geometry().top() > m_window->height() / 2);

    // A new message replaces the one shown.
    QPointer<Snackbar> replaced(plain);
    Snackbar *failure = Snackbar::show(m_window.get(), QStringLiteral("Failed"), Snackbar::Kind::Failure, 50ms);
    QCOMPARE(Snackbar::current(m_window.get()), failure);
    QCOMPARE(failure->kind(), Snackbar::Kind::Failure);
    QCOMPARE(failure->text(), QStringLiteral("Failed"));
    QTRY_VERIFY(!replaced);
    // It goes away by itself.
    QTRY_VERIFY(!Snackbar::current(m_window.get()));

    for (auto kind : {Snackbar::Kind::Success, Snackbar::Kind::Warning}) {
        Snackbar *bar = Snackbar::show(m_window.get(), QStringLiteral("Note"), kind, 60s);
        QCOMPARE(bar->kind(), kind);
        QTest::mouseClick(bar, Qt::LeftButton);
        QVERIFY(!Snackbar::current(m_window.get()));
    }
}

void TestKit::snackbarBusyAndOwnColours()
{
    using namespace std::chrono_literals;
    Snackbar *bar = Snackbar::show(m_window.get(), QStringLiteral("Testing"), Snackbar::Kind::Plain, 60s);
    QVERIFY(!bar->isBusy());
    bar->setBusy(true);
    QVERIFY(bar->isBusy());
    bar->setColours(QColor(244, 67, 54), Qt::white);
    QCOMPARE(bar->backgroundColour(), QColor(244, 67, 54));
    // One colour throughout: no edge of the kind's accent.
    const QImage image = bar->grab().toImage();
    const QColor edge = image.pixelColor(2, image.height() / 2);
    QCOMPARE(edge.rgb(), QColor(244, 67, 54).rgb());
}

// A drop-down draws one arrow, its chevron: the style is never asked for its own (the kit's
// sheet leaves out its arrow too).
namespace {
class ArrowRecorder : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control == CC_ComboBox) {
            ++comboBoxes;
            if (option->subControls & SC_ComboBoxArrow)
                ++arrows;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
    mutable int comboBoxes = 0;
    mutable int arrows = 0;
};
} // namespace

// A message rises above what its window marks to keep clear (a Save row, the speed figures,
// another notice) instead of covering it, and two messages never lie on one another.
void TestKit::snackbarKeepsClearOfMarkedWidgets()
{
    auto *save = new QPushButton(QStringLiteral("Save"), m_window.get());
    save->setGeometry(m_window->width() / 2 - 60, m_window->height() - 60, 120, 40);
    save->show();
    Snackbar::keepClear(save);
    auto *notice = new QLabel(QStringLiteral("The settings could not be saved."), m_window.get());
    Snackbar::keepClear(notice);
    notice->resize(400, 40);
    notice->move(Snackbar::bottomPlace(m_window.get(), notice->size(), notice).topLeft());
    notice->show();
    QVERIFY(!notice->geometry().intersects(save->geometry()));

    Snackbar *bar = Snackbar::show(m_window.get(), QStringLiteral("Saved"));
    QVERIFY(bar->isVisible());
    QVERIFY(!bar->geometry().intersects(save->geometry()));
    QVERIFY(!bar->geometry().intersects(notice->geometry()));
    QVERIFY(m_window->rect().contains(bar->geometry()));

    // Without marks in its way it sits at the bottom, as always.
    save->hide();
    notice->hide();
    Snackbar *alone = Snackbar::show(m_window.get(), QStringLiteral("Copied"));
    QCOMPARE(alone->geometry().bottom(), m_window->height() - 24 - 1);
}

void TestKit::dropDownDrawsOneArrow()
{
    QWidget surface;
    surface.resize(300, 60);
    auto *style = new ArrowRecorder(QStyleFactory::create(QStringLiteral("Fusion")));
    style->setParent(&surface);
    auto *box = new DropDown(&surface);
    box->setStyle(style);
    box->setGeometry(10, 10, 200, 36);
    box->addItem(QStringLiteral("UDP"));
    const QImage image = box->grab().toImage();
    QVERIFY(style->comboBoxes > 0);
    QCOMPARE(style->arrows, 0);
    // The chevron is there.
    const QColor background = image.pixelColor(image.width() - 40, image.height() / 2);
    int ink = 0;
    for (int y = 6; y < image.height() - 6; ++y)
        for (int x = image.width() - 34; x < image.width() - 4; ++x)
            ink += std::abs(image.pixelColor(x, y).lightness() - background.lightness()) > 40 ? 1 : 0;
    QVERIFY(ink > 10);
}

void TestKit::radioButtonsShowInBothThemes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// WCAG's contrast ratio of two colours (1 to 21).
static double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// An unchecked radio button's ring stands out from the card it sits on, in either theme, as
// much as a control's outline must (3:1).
void TestKit::radioButtonsShowInBothThemes()
{
    QFETCH(bool, dark);
    const ColorScheme scheme = ThemeGenerator::scheme(ThemeGenerator::kDefaultScheme);
    const QPalette palette = (dark ? ThemeGenerator::dark(scheme) : ThemeGenerator::light(scheme)).palette;
    // (A widget does not own the style it is given; the style outlives it.)
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QFrame surface;
    surface.setStyle(fusion.get());
    surface.setPalette(palette);
    KitStyle::setKind(&surface, "card");
    surface.resize(200, 40);
    auto *radio = new QRadioButton(QStringLiteral("Fast"), &surface);
    radio->setGeometry(8, 4, 180, 32);
    KitStyle::apply(&surface);
    const QImage image = surface.grab().toImage();
    const QColor background = KitStyle::card(palette);
    QStyleOptionButton option;
    option.initFrom(radio);
    const QRect ring = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio)
                               .translated(radio->pos());
    double strongest = 1;
    for (int y = ring.top(); y <= ring.bottom(); ++y)
        for (int x = ring.left(); x <= ring.right(); ++x)
            strongest = std::max(strongest, contrast(image.pixelColor(x, y), background));
    QVERIFY2(strongest >= 3.0, qPrintable(QStringLiteral("the ring's contrast is %1:1").arg(strongest, 0, 'f', 2)));
}

void TestKit::textFieldErrors()
{
    TextField field(QStringLiteral("auth.login.email"), QStringLiteral("mail"), m_window.get());
    field.show();
    QCOMPARE(field.label()->text(), QStringLiteral("E-mail address"));
    field.setValidator([](const QString &text) {
        return text.isEmpty() ? QStringLiteral("auth.login.validation.email_required") : QString();
    });
    QVERIFY(!field.validate());
    QCOMPARE(field.errorText(), QStringLiteral("Please enter your e-mail address"));
    QCOMPARE(field.lineEdit()->property("invalid").toBool(), true);

    // The label and the message follow the language.
    m_translations->changeLocale(QStringLiteral("zh_CN"));
    QTRY_COMPARE(field.label()->text(), QStringLiteral("邮箱地址"));
    QCOMPARE(field.errorText(), QStringLiteral("请输入邮箱地址"));

    field.setText(QStringLiteral("x"));
    QVERIFY(field.validate());
    QCOMPARE(field.errorText(), QString());

    TextField other(QStringLiteral("auth.login.password"), {}, m_window.get());
    other.setPassword(true, true);
    other.setValidator([](const QString &) { return QStringLiteral("auth.login.validation.password_required"); });
    QVERIFY(other.isObscured());
    other.toggleAction()->trigger();
    QVERIFY(!other.isObscured());
    FieldGroup form;
    form.add(&field);
    form.add(&other);
    QVERIFY(!form.validate());
    QVERIFY(other.errorText().isEmpty() == false);
    form.clearErrors();
    QVERIFY(other.errorKey().isEmpty());
}

void TestKit::clickableFrameTaps_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left click") << "left" << 1;
    QTest::newRow("right click") << "right" << 0;
    QTest::newRow("pressed inside, released outside") << "dragOut" << 0;
    QTest::newRow("released without a press") << "releaseOnly" << 0;
    QTest::newRow("Return") << "return" << 1;
    QTest::newRow("Space") << "space" << 1;
    QTest::newRow("another key") << "a" << 0;
}

void TestKit::clickableFrameTaps()
{
    QFETCH(QString, gesture);
    QFETCH(int, clicks);
    ClickableFrame frame;
    frame.resize(100, 40);
    QSignalSpy clicked(&frame, &ClickableFrame::clicked);
    const QPoint inside(50, 20);
    if (gesture == QLatin1String("left")) {
        QTest::mouseClick(&frame, Qt::LeftButton, {}, inside);
    } else if (gesture == QLatin1String("right")) {
        QTest::mouseClick(&frame, Qt::RightButton, {}, inside);
    } else if (gesture == QLatin1String("dragOut")) {
        QTest::mousePress(&frame, Qt::LeftButton, {}, inside);
        QTest::mouseRelease(&frame, Qt::LeftButton, {}, QPoint(150, 20));
    } else if (gesture == QLatin1String("releaseOnly")) {
        QTest::mouseRelease(&frame, Qt::LeftButton, {}, inside);
    } else if (gesture == QLatin1String("return")) {
        QTest::keyClick(&frame, Qt::Key_Return);
    } else if (gesture == QLatin1String("space")) {
        QTest::keyClick(&frame, Qt::Key_Space);
    } else {
        QTest::keyClick(&frame, Qt::Key_A);
    }
    QCOMPARE(clicked.size(), clicks);
}

QTEST_MAIN(TestKit)
#include "tst_kit.moc"
