#include "caller_role.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QVariantMap>

#include <grp.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace vardex::desktop {

namespace {

// Looked up at every call: the package may create the groups after the service started.
std::optional<uint> group_id(const char* name)
{
    const long suggested = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return found->gr_gid;
}

bool has_group(const QList<uint>& groups, const char* name)
{
    const std::optional<uint> id = group_id(name);
    return id && groups.contains(*id);
}

// The bus sends the group ids as an array inside a variant, which Qt leaves marshalled.
QList<uint> group_ids(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    return qdbus_cast<QList<uint>>(value.value<QDBusArgument>());
}

} // namespace

caller_role role_of(const QDBusConnection& bus, const QString& sender)
{
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    request << sender;
    const QDBusMessage reply = bus.call(request);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return caller_role::none;
    const QVariantMap credentials = qdbus_cast<QVariantMap>(reply.arguments().at(0));
    const QVariant user = credentials.value(QStringLiteral("UnixUserID"));
    if (!user.isValid())
        return caller_role::none;
    if (user.toUInt() == 0)
        return caller_role::administrator;
    // A bus that cannot tell the groups admits no one but root: fail closed.
    const QList<uint> groups = group_ids(credentials.value(QStringLiteral("UnixGroupIDs")));
    if (has_group(groups, "vardex-admin"))
        return caller_role::administrator;
    if (has_group(groups, "vardex"))
        return caller_role::watcher;
    return caller_role::none;
}

} // namespace vardex::desktop
