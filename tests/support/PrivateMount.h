#pragma once

#include <QString>

// Mounts for tests that try a fault for real — a full disk, a device node the program must
// never touch — in a mount namespace of the test process's own, so that the machine's own
// mounts are never changed. Needs root; each test says plainly that it was skipped without.
namespace PrivateMount {

// Enters a private mount namespace (once a process). Empty when it did; otherwise why not,
// for the test's skip message.
QString enter();
// A tmpfs of `kilobytes` on `folder`.
QString tmpfs(const QString& folder, int kilobytes);
// `source` bound over `target` (a file over a file).
QString bind(const QString& source, const QString& target);
// `path` (a folder or a file) bound over itself read-only, as on a read-only file system.
QString readOnly(const QString& path);
// Fills the file system that holds `folder` to the last byte.
void fill(const QString& folder);
void unmount(const QString& target);

} // namespace PrivateMount
