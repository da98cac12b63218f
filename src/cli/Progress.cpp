/*
 * Keeps the latest text of each row and shows changes either by redrawing the whole block in place
 * or by printing one line. A mutex in set() covers both the texts and the output, so rows reported
 * from several threads do not mix.
 */
#include "cli/Progress.h"

#include <QMutexLocker>

ProgressBoard::ProgressBoard(FILE *out, bool terminal, const QStringList &names)
    : out_(out), terminal_(terminal), names_(names)
{
    for (const QString &n : names_)
        width_ = std::max(width_, int(n.size()));
    for (qsizetype i = 0; i < names_.size(); ++i)
        texts_ << QStringLiteral("waiting");
    if (terminal_)
        draw(true);
}

void ProgressBoard::set(int row, const QString &text)
{
    QMutexLocker lock(&mutex_);
    // A repeated text is dropped, so a log gets no duplicate lines.
    if (row < 0 || row >= texts_.size() || texts_[row] == text)
        return;
    texts_[row] = text;
    if (terminal_) {
        draw(false);
        return;
    }
    std::fprintf(out_, "%s: %s\n", qPrintable(names_[row]), qPrintable(text));
    std::fflush(out_);
}

void ProgressBoard::draw(bool first)
{
    QByteArray block;
    // The block ends with a newline, leaving the cursor just below it: with 3 drives it moves up 3
    // lines.
    if (!first)
        block += "\x1b[" + QByteArray::number(names_.size()) + "A"; // back to the first line
    for (qsizetype i = 0; i < names_.size(); ++i)
        block += "\r\x1b[2K" + names_[i].leftJustified(width_).toLocal8Bit() + "  " + texts_[i].toLocal8Bit() + "\n";
    std::fwrite(block.constData(), 1, size_t(block.size()), out_);
    std::fflush(out_);
}
