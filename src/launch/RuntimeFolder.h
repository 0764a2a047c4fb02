#pragma once

// Every start of a Qt application with a GUI looks into the session's runtime folder
// (XDG_RUNTIME_DIR) for signs of a sandbox. Outside a login session (a root shell, ssh
// without a session, CI) there is none: Qt then takes /tmp/runtime-<user> and says so on
// standard error at every start, among the tool's own messages. The programs and tools name
// that same folder themselves before their application object is made, so that Qt finds
// one and has nothing to say. A session's own folder is left alone.
namespace RuntimeFolder {

void provide();

} // namespace RuntimeFolder
