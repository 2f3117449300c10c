#include "ai_detector.hpp"

namespace vardex::desktop {

// Control of the detector application is not built yet: report failure.
int ai_app_status()
{
    return -1;
}

int ai_app_control(int)
{
    return -1;
}

} // namespace vardex::desktop
