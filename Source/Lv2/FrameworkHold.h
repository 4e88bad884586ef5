#pragma once

// The framework initialised for as long as any holder lives, from any thread.
//
// The framework's own initialiser counts its users in a plain int and creates
// or deletes the message manager when that count passes zero; LV2 hosts create
// instances on their own threads and windows on their UI thread, at the same
// time. Every initialiser the LV2 layer needs comes from here: one count,
// under one lock, for the whole module.

namespace vorlen::lv2
{
class FrameworkHold
{
public:
    FrameworkHold();
    ~FrameworkHold();
    FrameworkHold (const FrameworkHold&) = delete;
    FrameworkHold& operator= (const FrameworkHold&) = delete;

    // How many holders live now (for tests).
    static int count();
};
} // namespace vorlen::lv2
