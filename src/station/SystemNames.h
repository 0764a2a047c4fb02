#pragma once

#include <QString>

#include <sys/types.h>

// The system's own words for what the station's checks find: an error's text, a user's name.
namespace SystemNames {

// strerror's text of `err`.
QString error(int err);
// The login of `uid`; "user 1234" for a number no account has.
QString user(uid_t uid);
// The login of `uid`, or the number alone: a name for a folder of that user's own.
QString folderName(uid_t uid);

} // namespace SystemNames
