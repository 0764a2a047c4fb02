#pragma once

#include <QString>

// Who runs the program and where: the login, the real name the password database gives it,
// and the computer's host name.
struct OperatorIdentity {
    QString login;
    QString realName; // the first field of the GECOS entry; empty where there is none
    QString host;

    // The effective user's, as the password database and the system name it.
    static OperatorIdentity current();
    // The real name in a GECOS field ("Alice Example,Room 12,,"): its first field.
    static QString realNameIn(const QString& gecos);
};
