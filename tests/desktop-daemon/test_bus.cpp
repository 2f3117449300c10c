/*
 * Writes a bus configuration, starts dbus-daemon with it and takes the address from the daemon's
 * output. Configuration, log and socket share the caller's directory, which has to exist
 * beforehand. When the constructor returns, clients can connect.
 */
#include "test_bus.hpp"

#include <fstream>
#include <stdexcept>

namespace {

const char* open_policy = R"(
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>)";

// Later rules override earlier ones, so calls to the bus itself pass in spite of the general
// denial above them. The included policy file comes after this block and can open more in the same
// way.
const char* system_policy = R"(
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>)";

} // namespace

test_bus::test_bus(const std::string& directory, policy kind, const std::string& included_policy)
{
    const std::string config_path = directory + "/bus.conf";
    {
        // The inner scope closes the stream, so the file is complete before the daemon reads it.
        std::ofstream config(config_path);
        config << "<busconfig>\n  <listen>unix:path=" << directory << "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
               << (kind == policy::open ? open_policy : system_policy) << "\n";
        if (!included_policy.empty())
            config << "  <include>" << included_policy << "</include>\n";
        config << "</busconfig>\n";
    }
    process_.setStandardErrorFile(QString::fromStdString(directory + "/bus.log"));
    // Without forking, the daemon stays the direct child that the destructor terminates.
    process_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--config-file=") + QString::fromStdString(config_path)});
    // The address is printed once the socket listens.
    while (!process_.canReadLine()) {
        // Ten seconds without new output gives up, and so does a daemon that exits early, for
        // instance over a bad configuration.
        if (!process_.waitForReadyRead(10000))
            throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = QString::fromUtf8(process_.readLine()).trimmed();
}

test_bus::~test_bus()
{
    process_.terminate();
    process_.waitForFinished(10000);
}
