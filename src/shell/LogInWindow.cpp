/*
 * Builds the login form, reads four registers from the drive and compares what the user typed with
 * the two passwords among them. load disables the window and hands readAll to whenLinkFree;
 * readAll fills the password strings and the labels, enables the window again and emits
 * identified. okClicked then checks the entry against the string for the selected account.
 * loading_ and LoggedIn carry the state between these steps, and closing reads LoggedIn to decide
 * whether to report that nobody logged in.
 */
#include "shell/LogInWindow.h"

#include "link/DriveIdentity.h"
#include "link/Exchange.h"
#include "link/ModbusLink.h"
#include "link/Numbers.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "link/WhenLinkFree.h"
#include "shell/AppContext.h"
#include "shell/Prompter.h"
#include "shell/ShellLook.h"
#include "shell/Texts.h"
#include "shell/Twips.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace
{
// Counted for each register, so the four reads together can take up to 4 x 12 = 48 attempts.
constexpr int kAttempts = 12;
} // namespace

LogInWindow::LogInWindow(AppContext &ctx, QWidget *parent) : ShellWindow(&ctx.link, parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("LogIn"));
    setWindowTitle(QStringLiteral("Log In"));
    setFixedSize(twips(4800), twips(2160));

    const QFont big = ShellLook::largeBold(font());
    const auto label = [this](const char *name, const QString &text, const QRect &at, const QFont *f = nullptr) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(at);
        if (f)
            l->setFont(*f);
        return l;
    };
    label("Label3", QStringLiteral("Driver:"), twipsRect(120, 90, 900, 420), &big);
    model_ = label("Label4", {}, twipsRect(1140, 90, 1140, 420), &big);
    label("Label5", QStringLiteral("Firmware: "), twipsRect(2280, 90, 1500, 420), &big);
    firmware_ = label("Label6", {}, twipsRect(3780, 90, 960, 420), &big);

    auto *image = label("Image1", {}, twipsRect(180, 660, 960, 960));
    image->setPixmap(QPixmap(QStringLiteral(":/pictures/key.svg")));
    image->setScaledContents(true);

    label("Label1", QStringLiteral("Username："), twipsRect(1380, 690, 1200, 330));
    account_ = new QComboBox(this);
    account_->setObjectName(QStringLiteral("Combo1"));
    account_->setGeometry(twipsRect(2580, 630, 2040, 390));
    // The item data, not the caption or the position, tells okClicked which account is meant: 1 is
    // the administrator.
    account_->addItem(QStringLiteral("User"), 0);
    account_->addItem(QStringLiteral("Administrator"), 1);

    label("Label2", QStringLiteral("Password："), twipsRect(1380, 1170, 1200, 330));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("Text1"));
    password_->setGeometry(twipsRect(2580, 1110, 2040, 390));
    ShellLook::maskPassword(password_);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("Command1"));
    ok_->setGeometry(twipsRect(3420, 1620, 1200, 420));
    QFont bold = ok_->font();
    bold.setBold(true);
    ok_->setFont(bold);
    // Enter anywhere in the window presses OK.
    setDefaultButton(ok_);
    connect(ok_, &QPushButton::clicked, this, &LogInWindow::okClicked);

    move(twips(4800), twips(2400));
}

void LogInWindow::load()
{
    // Sent before anything is read, so the main window has turned its task commands off by the
    // time the link is used.
    emit loginAbandoned();
    account_->setCurrentIndex(0);
    LoggedIn = false;
    loading_ = true;
    // Not usable until the reads are done.
    setEnabled(false);
    // Another window's sequence may be running (this window can open beside
    // a task window): the reads start once it has let go of the link.
    whenLinkFree(ctx_.link, this, [this] { readAll(); });
}

std::optional<quint16> LogInWindow::readRegister(quint16 reg)
{
    Exchange::Policy policy;
    policy.attempts = kAttempts;
    const Exchange::Result result = Exchange::run(ctx_.link, Exchange::Request::read(reg), policy);
    if (result.ok())
        return result.word();
    return std::nullopt;
}

void LogInWindow::readAll()
{
    Sequence sequence(*this, Hold::None);
    std::optional<quint16> model;
    std::optional<quint16> firmware;
    {
        // Lives to the end of this block: it spans all the reads and the failure box, and is gone
        // before identified is emitted.
        LinkHold hold(ctx_.link);
        // The first failure ends the loop, so the order decides what is still known afterwards. If
        // the third read fails, the user password and firmware are in hand, while identified
        // carries no model.
        const quint16 order[] = {Reg::UserPassword, Reg::Firmware, Reg::AdminPassword, Reg::ModelCode};
        for (const quint16 reg : order) {
            const std::optional<quint16> value = readRegister(reg);
            if (!value) {
                ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle);
                ctx_.access.setLinkIdle(true);
                break;
            }
            switch (reg) {
            // Kept as text so that empty can mean "not read": a register holding 0 gives "0",
            // which is not empty.
            case Reg::UserPassword: UserPw = QString::number(*value); break;
            case Reg::Firmware:
                firmware = value;
                firmware_->setText(DriveIdentity::firmwareText(*value));
                break;
            case Reg::AdminPassword: AdminPw = QString::number(*value); break;
            case Reg::ModelCode:
                model = value;
                model_->setText(DriveIdentity::modelName(*value));
                break;
            }
        }
    }
    // Reached after a failed read too, so the window becomes usable again either way.
    loading_ = false;
    setEnabled(true);
    password_->setFocus();
    emit identified(model, firmware);
}

void LogInWindow::okClicked()
{
    // The disabled window stops clicks during the reads, but this method is public and can also be
    // called directly.
    if (loading_)
        return;
    // The lenient number rule; the passwords are whole numbers 0..65535, so a
    // fractional or negative number never matches, and a password that was
    // not read matches nothing.
    const double typed = Numbers::leadingNumber(password_->text());
    // Cleared before the check, so a failed attempt leaves nobody logged in.
    LoggedIn = false;
    const bool admin = account_->currentData().toInt() == 1;
    const QString &expected = admin ? AdminPw : UserPw;
    if (expected.isEmpty() || typed != expected.toDouble()) {
        ctx_.prompter.show(Texts::PasswordWrong, Texts::PromptFullBangTitle);
        password_->clear();
        return;
    }
    // Must be set before closeWindow: closing would otherwise emit closedWithoutLogin, and the
    // main window would turn off the task commands that loggedIn has just turned on.
    LoggedIn = true;
    emit loggedIn(admin);
    closeWindow();
}

bool LogInWindow::closing()
{
    if (!LoggedIn)
        emit closedWithoutLogin();
    return true;
}
