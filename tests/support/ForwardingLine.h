#pragma once

#include "instruments/SerialLine.h"

// A line that stands for another one and passes every call on to it: a test's line that
// spoils, counts or replaces some of what goes by derives from it and overrides only that.
class ForwardingLine : public SerialLine {
public:
    explicit ForwardingLine(SerialLine& inner) : inner_(inner) {}

    bool setPortNumber(int number) override { return inner_.setPortNumber(number); }
    int portNumber() const override { return inner_.portNumber(); }
    Result<void> open() override { return inner_.open(); }
    void close() override { inner_.close(); }
    bool isOpen() const override { return inner_.isOpen(); }
    bool write(const QByteArray& bytes) override { return inner_.write(bytes); }
    bool read(QByteArray* text) override { return inner_.read(text); }
    QString device() const override { return inner_.device(); }
    AdapterIdentity adapterIdentity() const override { return inner_.adapterIdentity(); }

protected:
    SerialLine& inner() const { return inner_; }

private:
    SerialLine& inner_;
};
