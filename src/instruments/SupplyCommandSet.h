#pragma once

#include "instruments/Link.h"

#include <QList>

// What the program says to the lamp supply. The two releases drive supplies with
// different command sets; everything else on the wire is the same.
class SupplyCommandSet {
public:
    virtual ~SupplyCommandSet();

    // The whole instrument initialisation of a run start, DVM commands included,
    // each followed by 200 ms.
    virtual QList<Command> initialisation() const = 0;
    // The output voltage set at the start of the ramp-up ("PV 140").
    virtual Command voltageOn() const = 0;
    // The output voltage set after the ramp-down ("PV 0").
    virtual Command voltageOff() const = 0;
    // The text before every current ("PC ").
    virtual QByteArray currentPrefix() const = 0;

    // The command set's name where one is written down for later: "current" or "classic".
    virtual QByteArray name() const = 0;

    // A current setting: the prefix, the current's plain text, CR.
    Command current(float amps) const;

    // The command set of a name written by name(); nothing for any other text.
    static const SupplyCommandSet* byName(const QByteArray& name);
};

// Release 3.4: GRST, ADR 6, OUT ON, PV, PC.
class CurrentSupplyCommands : public SupplyCommandSet {
public:
    QList<Command> initialisation() const override;
    Command voltageOn() const override { return {"PV 140", Ending::CrLf}; }
    Command voltageOff() const override { return {"PV 0", Ending::Cr}; }
    QByteArray currentPrefix() const override { return "PC "; }
    QByteArray name() const override { return "current"; }
};

// Release 3.2: CLR, VSET, ISET, OVSET.
class ClassicSupplyCommands : public SupplyCommandSet {
public:
    QList<Command> initialisation() const override;
    Command voltageOn() const override { return {"VSET 120", Ending::CrLf}; }
    Command voltageOff() const override { return {"VSET 0", Ending::Cr}; }
    QByteArray currentPrefix() const override { return "ISET "; }
    QByteArray name() const override { return "classic"; }
};
