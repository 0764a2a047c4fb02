#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class Link;

// Who answers behind the port: the DVM's reply to "*IDN?" (maker, model, serial number,
// firmware). A run keeps the whole reply of its handshake; whoever opens the port again for
// the run asks again before any supply command, since the device behind a port may be
// another stand's by then, whose DVM begins its answer with the same maker.
namespace DvmIdentity {

// How the DVM's reply begins: the run start's handshake looks for it.
inline constexpr auto Maker = "HEWLETT-PACKARD";
// The handshake's waits after "SYST:REM", after "*IDN?" and after the reply was read.
inline constexpr int WaitMs = 400;

// The reply as it is kept: its last line, without the line end.
QString replyText(const QByteArray& reply);

// Asks with the handshake's commands and waits ("SYST:REM", "*IDN?"), anything that waited on
// the line dropped first; the reply's text, or nothing when the line failed.
std::optional<QString> ask(Link& link);

// Whether `reply` comes from the run's DVM: the whole reply the run's handshake kept, or,
// where that is unknown (an earlier version's journal), one that begins with the maker.
bool sameDvm(const QString& runsReply, const QString& reply);

} // namespace DvmIdentity
