#pragma once

namespace vardex::desktop {

// Coordinates of the service on the system bus. The interface name repeats the
// bus name; front ends address it in exactly this doubled form.
inline constexpr char bus_service_name[] = "com.talvo.vardex.desktop";
inline constexpr char bus_object_path[] = "/com/talvo/vardex/desktop";
inline constexpr char bus_interface_name[] = "com.talvo.vardex.desktop.com.talvo.vardex.desktop";

} // namespace vardex::desktop
