#pragma once

#include <QObject>

// The gains and the test current, kept for the life of the program: they
// outlive every Current Tuning window. One instance hangs off the object
// given to of(), which must live as long as the program (the task-window
// rule in the application context).
class TuningState : public QObject
{
    Q_OBJECT
public:
    float KpValue = 0;
    float KiValue = 0;
    float ITest = 0; // amperes

    static TuningState &of(QObject &owner)
    {
        const QString name = QStringLiteral("TuningState");
        auto *state = owner.findChild<TuningState *>(name, Qt::FindDirectChildrenOnly);
        if (!state) {
            state = new TuningState(&owner);
            state->setObjectName(name);
        }
        return *state;
    }

private:
    using QObject::QObject;
};
