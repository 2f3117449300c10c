/*
 * Checks what the daemon shows on the bus and how it starts and refuses. One test parses the
 * introspection XML into members per interface and compares them with a fixed list, so a change to
 * a name, type or order in the D-Bus interface fails here. Others launch further daemon processes
 * beside the fixture's own and look at their exit codes. The last one sends bad arguments and
 * checks after each refusal that the daemon still answers.
 */
#include "desktop_fixture.hpp"

#include <QDBusError>
#include <QXmlStreamReader>

#include <string>
#include <vector>

namespace {

// The bus name written twice in a row; the fixture's call() addresses this same interface, so the
// two strings have to stay in step.
const QString doubled_interface = QStringLiteral("com.talvo.vardex.desktop.com.talvo.vardex.desktop");

struct member {
    std::string kind; // "method" or "signal"
    std::string name;
    std::string arguments; // each argument as direction:type:name, separated by spaces
};

// EXPECT_EQ on the member vectors needs this; kind, name and arguments all have to match.
bool operator==(const member& a, const member& b)
{
    return a.kind == b.kind && a.name == b.name && a.arguments == b.arguments;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// member. Without it a mismatch would be printed as raw bytes instead of readable signatures.
void PrintTo(const member& m, std::ostream* out)
{
    *out << m.kind << " " << m.name << "(" << m.arguments << ")";
}

// The members of every interface of an introspection document, in document order.
std::map<QString, std::vector<member>> read_interfaces(const QString& xml)
{
    std::map<QString, std::vector<member>> interfaces;
    QXmlStreamReader reader(xml);
    // Holds the interface opened last across loop rounds, since the method and signal elements
    // that follow it don't repeat its name.
    QString interface;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = reader.attributes();
        if (reader.name() == QLatin1String("interface")) {
            interface = attributes.value(QLatin1String("name")).toString();
            // The bare subscript creates an empty entry, so an interface without members still
            // shows up in the result.
            interfaces[interface];
        } else if (reader.name() == QLatin1String("method") || reader.name() == QLatin1String("signal")) {
            interfaces[interface].push_back({reader.name().toString().toStdString(),
                                             attributes.value(QLatin1String("name")).toString().toStdString(), ""});
        } else if (reader.name() == QLatin1String("arg")) {
            // An arg element is nested in the method or signal pushed just before, so back() is
            // its owner. This relies on a member having been pushed for the current interface.
            std::string& arguments = interfaces[interface].back().arguments;
            if (!arguments.empty())
                arguments += " ";
            // A missing attribute becomes an empty string. Signal arguments carry no direction, so
            // they start with a colon, as in ":i:percent", and an unnamed return value ends with
            // one, as in "out:i:".
            arguments += attributes.value(QLatin1String("direction")).toString().toStdString() + ":" +
                         attributes.value(QLatin1String("type")).toString().toStdString() + ":" +
                         attributes.value(QLatin1String("name")).toString().toStdString();
        }
    }
    // atEnd() also turns true on a parse error, so without this check a broken document would pass
    // as a short one.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return interfaces;
}

using bus_interface = desktop_test;

TEST_F(bus_interface, introspection_shows_the_doubled_interface_with_every_method_and_signal_in_order)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("com.talvo.vardex.desktop"), QStringLiteral("/com/talvo/vardex/desktop"),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QDBusMessage reply = client_.call(message);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    auto interfaces = read_interfaces(reply.arguments().at(0).toString());

    std::vector<QString> own;
    for (const auto& [name, members] : interfaces) {
        // Drops the standard interfaces, so that only the daemon's own names are compared.
        if (!name.startsWith(QLatin1String("org.freedesktop.DBus.")))
            own.push_back(name);
    }
    ASSERT_EQ(own, std::vector<QString>{doubled_interface});

    const std::vector<member> expected = {
        {"method", "getServiceStatus", "out:i: in:s:serviceName in:i:type"},
        {"method", "setServiceStatus", "out:i: in:s:serviceName in:i:status in:i:type"},
        {"method", "restartService", "out:i: in:s:serviceName"},
        {"method", "getNotifyConfig", "out:i: out:s:notifyDisabled out:s:notifyTimeout out:s:notifyFold"},
        {"method", "setNotifyConfig", "out:i: in:s:notifyDisabled in:s:notifyTimeout in:s:notifyFold"},
        {"method", "getInterventionConfig", "out:i: in:s:actionName in:s:fieldName out:s:fieldValue"},
        {"method", "setInterventionConfig", "out:i: in:s:actionName in:s:fieldName in:s:fieldValue"},
        {"method", "getAiConfig", "out:i: in:s:key out:s:value"},
        {"method", "setAiConfig", "out:i: in:s:key in:s:value"},
        {"method", "installPackages", "out:i: in:as:packagePaths"},
        {"method", "generateLogFile", "out:i:"},
        {"method", "getEventTotalCount", "out:i: out:s:count"},
        {"method", "getAiInferencesCount", "out:i: out:s:count"},
        {"signal", "installProgress", ":i:percent :s:status :s:details"},
        {"signal", "installFinished", ":i:success :as:packages :s:errorCode :s:errorMsg"},
    };
    // Vector comparison makes the order count too: swapping two methods in the daemon's interface
    // fails the test.
    EXPECT_EQ(interfaces[doubled_interface], expected);
}

TEST_F(bus_interface, the_plain_bus_name_is_not_an_interface)
{
    // restartService with one string fits the doubled interface, so the interface name is what
    // sets this call apart from a valid one.
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("com.talvo.vardex.desktop"), QStringLiteral("/com/talvo/vardex/desktop"),
        QStringLiteral("com.talvo.vardex.desktop"), QStringLiteral("restartService"));
    message << QStringLiteral("x");
    QDBusMessage reply = client_.call(message);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
}

TEST_F(bus_interface, a_second_instance_exits_with_status_1_while_the_name_is_owned)
{
    // Gets the same environment as the fixture's daemon, hence the same bus, where the name is
    // already taken.
    QProcess second;
    second.setProcessEnvironment(daemon_environment());
    second.start(QStringLiteral(VARDEX_DESKTOP_DAEMON), QStringList());
    ASSERT_TRUE(second.waitForFinished(60000));
    // exitCode() means something only after a normal exit, so a crash has to be ruled out as well.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    // The first instance still serves.
    EXPECT_EQ(result_of(call(QStringLiteral("getInterventionConfig"), {QString("a"), QString("")})), -1);
}

TEST_F(bus_interface, without_a_bus_the_program_reports_it_and_exits_with_status_1)
{
    QProcessEnvironment environment = daemon_environment();
    // Replaces the address of the fixture's bus with a socket path inside the test's own root
    // where nothing listens.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                       QString::fromStdString("unix:path=" + path("/no-bus-here")));
    QProcess lonely;
    lonely.setProcessEnvironment(environment);
    lonely.start(QStringLiteral(VARDEX_DESKTOP_DAEMON), QStringList());
    ASSERT_TRUE(lonely.waitForFinished(60000));
    EXPECT_EQ(lonely.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lonely.exitCode(), 1);
    // indexOf returns -1 when the text is absent. The literal has to match the daemon's message
    // character for character, so change both together.
    EXPECT_NE(lonely.readAllStandardError().indexOf("Can not conneced to system bus, exiting ..."), -1);
}

// One bad call: what only labels the trace, and message is the complete error text expected, not a
// part of it.
struct refusal {
    const char* what;
    QString method;
    QVariantList arguments;
    const char* message;
};

TEST_F(bus_interface, arguments_out_of_range_are_refused_and_the_next_call_is_served)
{
    install_systemctl();
    // The two methods have different type ranges: getServiceStatus refuses 3 but accepts 2 in the
    // call below, while setServiceStatus refuses 2. The row with status 2 and type 7 breaks both
    // rules and pins which message wins.
    const refusal cases[] = {
        {"type above range", "getServiceStatus", {QString("vardex-research"), 3}, "Invalid type value."},
        {"type 5", "getServiceStatus", {QString("vardex-research"), 5}, "Invalid type value."},
        {"negative type", "getServiceStatus", {QString("vardex-research"), -1}, "Invalid type value."},
        {"status 2", "setServiceStatus", {QString("vardex-research"), 2, 0}, "Invalid status value."},
        {"status 2 for the detector", "setServiceStatus", {QString("vardex.net.ai"), 2, 0}, "Invalid status value."},
        {"negative status", "setServiceStatus", {QString("vardex-research"), -1, 0}, "Invalid status value."},
        {"status checked before type", "setServiceStatus", {QString("vardex-research"), 2, 7}, "Invalid status value."},
        {"set type 2", "setServiceStatus", {QString("vardex-research"), 1, 2}, "Invalid type value."},
        {"negative set type", "setServiceStatus", {QString("vardex-research"), 0, -1}, "Invalid type value."},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        QDBusMessage reply = call(c.method, c.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QDBusError::errorString(QDBusError::InvalidArgs));
        EXPECT_EQ(reply.errorMessage(), QString::fromLatin1(c.message));
        // This valid call has to run systemctl exactly once per round, because the count after the
        // loop expects nine recorded calls for nine rows. A refused call that got as far as
        // systemctl would raise it.
        EXPECT_EQ(result_of(call(QStringLiteral("getServiceStatus"), {QString("vardex-research"), 2})), 2);
    }
    // Only the normal calls reached systemctl.
    EXPECT_EQ(systemctl_calls().size(), std::size(cases));
}

} // namespace
