#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

class ScriptedLine;

// The two-channel DVM the window tests script: it answers "*IDN?" from a given try on and
// "READ?" with the value of the channel selected last. Passes are counted by the
// lamp-voltage selections that begin them (the run start's baseline counts as one).
struct ScriptedDvm {
    // What it says to "*IDN?": the word the program checks, then a model no real instrument
    // has.
    static const QByteArray Identification;
    // A reading as the DVM writes it: "+7.90000000E-01\r\n".
    static QByteArray reply(double volts);

    int idnFromTry = 1; // "*IDN?" is answered from this try on, before it with nothing
    int idnTries = 0;
    int pass = 0;    // 1 once the first lamp-voltage selection came
    int channel = 0; // as last selected
    int reading = 0; // readings since that selection, from 1
    std::function<double(int pass)> lamp = [](int) { return 96.5; };
    std::function<double(int pass)> shunt = [](int) { return 0.79; };
    // Replaces the reply to one reading when it gives a text.
    std::function<std::optional<QByteArray>(int pass, int channel, int reading)> special;

    QByteArray operator()(const QByteArray& command);
    // Answers what `line` is sent from now on, where no reply is scripted on the line itself.
    void serve(ScriptedLine& line);
};
