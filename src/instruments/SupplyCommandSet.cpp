/*
 * Builds the supply's current command from a prefix its subclass gives, and turns a stored name
 * back into one of two shared command sets that hold no state. The start sequences are lists in
 * sending order.
 */
#include "instruments/SupplyCommandSet.h"

#include "common/NumberFormat.h"

SupplyCommandSet::~SupplyCommandSet() = default;

Command SupplyCommandSet::current(float amps) const {
    return {currentPrefix() + NumberText::plainSingle(amps).toLatin1(), Ending::Cr};
}

// Both sets are function statics, so the pointer stays valid until the program exits and must not
// be deleted. The match is exact and case-sensitive.
const SupplyCommandSet* SupplyCommandSet::byName(const QByteArray& name) {
    static const CurrentSupplyCommands current;
    static const ClassicSupplyCommands classic;
    if (name == current.name())
        return &current;
    if (name == classic.name())
        return &classic;
    return nullptr;
}

QList<Command> CurrentSupplyCommands::initialisation() const {
    return {{"*RST", Ending::CrLf}, {"GRST", Ending::Cr},   {"*CLS", Ending::CrLf},
            {"ADR 6", Ending::Cr},  {"*CLS", Ending::CrLf}, {"OUT ON", Ending::Cr},
            {"*CLS", Ending::CrLf}, {"*CLS", Ending::CrLf}};
}

QList<Command> ClassicSupplyCommands::initialisation() const {
    return {{"*RST", Ending::CrLf}, {"CLR", Ending::Cr},       {"*CLS", Ending::CrLf},
            {"VSET 0", Ending::Cr}, {"*CLS", Ending::CrLf},    {"ISET 0", Ending::Cr},
            {"*CLS", Ending::CrLf}, {"OVSET 120", Ending::Cr}, {"*CLS", Ending::CrLf}};
}
