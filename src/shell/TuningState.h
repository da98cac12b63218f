#pragma once

// The current-loop gains and the step-test current, kept for the life of the
// program in its context: they outlive every Current Tuning window.
struct TuningState {
    float KpValue = 0;
    float KiValue = 0;
    float ITest = 0; // amperes
};
