#pragma once

#include <QString>

namespace vardex::desktop {

// The AI network detector application "vardex.net.ai", run through the
// container tool tovarin.

// 2 not installed, 0 installed but not running, 1 running.
int ai_app_status();

// Start (1) or stop (0): 0; -1 when tovarin failed or reported "failed";
// starting also gives -2 without a network interface that is up and running,
// and -3 when DGA detection is on and the reachability address gave no
// error-free answer within 2 s.
int ai_app_control(int status);

// Path of the detector's config.yaml as tovarin lists it; empty when there is none.
QString ai_config_path();

// Path of the detector's inference-count script, found the same way.
QString ai_count_script_path();

} // namespace vardex::desktop
