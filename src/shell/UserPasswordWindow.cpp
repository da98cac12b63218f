#include "shell/UserPasswordWindow.h"

#include "link/Exchange.h"
#include "link/ModbusLink.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "link/WhenLinkFree.h"
#include "shell/AppContext.h"
#include "shell/Prompter.h"
#include "shell/ShellLook.h"
#include "shell/Texts.h"
#include "shell/Twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>

namespace
{
constexpr int kAttempts = 12;

// Four decimal digits, the first not 0: 1000 .. 9999.
bool wellFormed(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[1-9][0-9]{3}$"));
    return re.match(text).hasMatch();
}

// The widest word of `label`'s text in its font.
int widestWord(const QLabel *label)
{
    int widest = 0;
    for (const QString &word : label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(word));
    return widest;
}

// The captions before the boxes show whole in any font: when one is wider
// than its place, all of them grow to the left together (so that they stay
// in line), as far as `leftmost`; a text still too wide there wraps onto more
// lines, centred on its box, and a word too wide for it is drawn smaller.
void fitCaptions(const QList<QLabel *> &captions, int leftmost)
{
    // A caption's text and a little room before the box.
    int need = 0;
    for (const QLabel *l : captions)
        need = std::max(need, l->sizeHint().width() + l->fontMetrics().averageCharWidth() / 2);
    int below = -1; // the last row the caption above takes
    for (QLabel *l : captions) {
        QRect at = l->geometry();
        if (need > at.width())
            at.setLeft(std::max(leftmost, at.right() + 1 - need));
        if (l->sizeHint().width() > at.width()) {
            l->setWordWrap(true);
            QFont f = l->font();
            while (widestWord(l) > at.width() && f.pointSizeF() > 6) {
                f.setPointSizeF(f.pointSizeF() - 0.5);
                l->setFont(f);
            }
            const int height = l->heightForWidth(at.width());
            if (height > at.height()) {
                const int middle = at.center().y();
                at.setTop(middle - height / 2);
                at.setHeight(height);
            }
        }
        if (at.top() <= below)
            at.moveTop(below + 1);
        below = at.bottom();
        l->setGeometry(at);
    }
}
} // namespace

UserPasswordWindow::UserPasswordWindow(AppContext &ctx, QWidget *parent) : ShellWindow(&ctx.link, parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("UserPassword"));
    setWindowTitle(QStringLiteral("User Password"));
    setFixedSize(twips(4680), twips(2970));

    const auto label = [this](const char *name, const QString &text, const QRect &at) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(at);
        return l;
    };
    label("Label4", QStringLiteral("Modify User Password"), twipsRect(240, 120, 4200, 450))
        ->setFont(ShellLook::largeBold(font(), 13));
    label("Label1", QStringLiteral("Username："), twipsRect(1380, 780, 1500, 330));
    label("Label5", QStringLiteral("User"), twipsRect(2940, 780, 1500, 330));
    label("Label2", QStringLiteral("Password:"), twipsRect(1380, 1260, 1500, 330));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("Text2"));
    password_->setGeometry(twipsRect(2940, 1200, 1500, 390));
    label("Label3", QStringLiteral("Password confirm:"), twipsRect(1380, 1740, 1560, 330));
    confirm_ = new QLineEdit(this);
    confirm_->setObjectName(QStringLiteral("Text3"));
    confirm_->setGeometry(twipsRect(2940, 1680, 1500, 390));
    ShellLook::maskPassword(password_);
    ShellLook::maskPassword(confirm_);

    auto *image = label("Image1", {}, twipsRect(240, 780, 960, 960));
    image->setPixmap(QPixmap(QStringLiteral(":/pictures/key.svg")));
    image->setScaledContents(true);
    fitCaptions({findChild<QLabel *>(QStringLiteral("Label1")), findChild<QLabel *>(QStringLiteral("Label2")),
                 findChild<QLabel *>(QStringLiteral("Label3"))},
                image->geometry().right() + 1 + twips(45));

    apply_ = new QPushButton(QStringLiteral("Apply"), this);
    apply_->setObjectName(QStringLiteral("Command1"));
    apply_->setGeometry(twipsRect(2940, 2250, 1500, 480));
    apply_->setFont(ShellLook::largeBold(apply_->font(), 12));
    connect(apply_, &QPushButton::clicked, this, &UserPasswordWindow::applyClicked);
    setDefaultButton(apply_);

    move(twips(4800), twips(2400));
}

void UserPasswordWindow::applyClicked()
{
    if (!apply_->isEnabled())
        return;
    const QString a = password_->text();
    const QString b = confirm_->text();
    if (!wellFormed(a) || !wellFormed(b)) {
        ctx_.prompter.show(Texts::PasswordMalformed, Texts::PromptFullBangTitle);
        return;
    }
    if (a != b) {
        ctx_.prompter.show(Texts::PasswordsDiffer, Texts::PromptFullBangTitle);
        password_->clear();
        confirm_->clear();
        return;
    }
    if (ctx_.prompter.show(Texts::ConfirmPasswordChange, Texts::PromptTitle, MsgButtons::YesNo, MsgIcon::Information) !=
        MsgResult::Yes)
        return;
    const auto number = quint16(a.toUInt());
    apply_->setEnabled(false);
    // A task window may be running a sequence: the write waits until it lets go of the link.
    whenLinkFree(ctx_.link, this, [this, number] { write(number); });
}

void UserPasswordWindow::write(quint16 number)
{
    Sequence sequence(*this, Hold::None);
    ModbusLink &link = ctx_.link;
    bool written = false;
    {
        LinkHold hold(link);
        Exchange::Policy policy;
        policy.attempts = kAttempts;
        policy.settle = true;
        written = Exchange::run(link, Exchange::Request::write(Reg::UserPassword, number), policy).ok();
    }
    if (!written) {
        ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle);
        closeWindow();
        ctx_.access.setLinkIdle(true);
        return;
    }
    ctx_.prompter.show(Texts::PasswordChanged, Texts::PromptFullBangTitle);
    closeWindow();
}
