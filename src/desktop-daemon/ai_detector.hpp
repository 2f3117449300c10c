#pragma once

namespace vardex::desktop {

// The AI network detector application "vardex.net.ai".

// 2 not installed, 0 installed but not running, 1 running.
int ai_app_status();

// Start (1) or stop (0): 0, or -1 when the container tool failed.
int ai_app_control(int status);

} // namespace vardex::desktop
