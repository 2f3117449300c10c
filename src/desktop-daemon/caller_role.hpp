#pragma once

#include <QDBusConnection>
#include <QString>

namespace vardex::desktop {

// What a caller of the service may do. Ordered: each role includes the ones before it.
enum class caller_role {
    none,
    watcher,       // member of "vardex": the read-only methods
    administrator, // root or member of "vardex-admin": every method
};

// The role of the bus connection named `sender`, judged from the credentials
// the bus itself holds for that connection (user and groups), which are the
// ones its access policy judged. A bus that does not answer gives none.
caller_role role_of(const QDBusConnection& bus, const QString& sender);

} // namespace vardex::desktop
