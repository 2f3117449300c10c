#pragma once

namespace vardex::desktop {

// Where the service sits on the system bus. Its interface name, the bus name
// doubled, is declared with the adaptor, whose class information needs it as a literal.
inline constexpr char bus_service_name[] = "com.talvo.vardex.desktop";
inline constexpr char bus_object_path[] = "/com/talvo/vardex/desktop";

} // namespace vardex::desktop
