#pragma once

#include "link/LinkObserver.h"

#include <QList>
#include <QtTest>

// When each transaction's request went out and when its reply was taken in,
// on the link's clock: for tests that pin a wait down to the millisecond.
// A good reply is read at the very look that finds it whole, so `replyMs`
// is the time of that look.
class TransactionTimes final : public LinkObserver
{
public:
    struct Transaction {
        QByteArray frame;
        double startMs = -1;    // the first request byte
        double lastByteMs = -1; // the last request byte
        double replyMs = -1;    // the reply was read, or the transaction gave up
        ReplyOutcome outcome = ReplyOutcome::Timeout;
    };
    QList<Transaction> all;

    void onRequest(const QByteArray &frame, double atMs) override { all.append({frame, atMs}); }
    void onReply(const LinkReply &reply) override
    {
        if (all.isEmpty())
            return;
        all.last().lastByteMs = reply.sentAtMs;
        all.last().replyMs = reply.atMs;
        all.last().outcome = reply.outcome;
    }
    void onRefused(double) override {}
};

// A span on the manual clock: every DelayMs(N) moves it N ms and a
// thousandth, so a span made of k waits lies within k x 0.001 ms above the
// sum of the waits.
#ifndef QCOMPARE_MS
#define QCOMPARE_MS(actual, expected)                                                                                  \
    do {                                                                                                               \
        const double a_ = (actual), e_ = (expected);                                                                   \
        QVERIFY2(a_ >= e_ && a_ < e_ + 0.05, qPrintable(QStringLiteral("%1 ms, expected %2 ms").arg(a_).arg(e_)));     \
    } while (false)
#endif
