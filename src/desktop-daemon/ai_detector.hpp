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

// A file of the application that tovarin lists and whose line holds the given
// word (the configuration "config.yaml", the count script "getCount"); empty
// when there is none.
QString ai_app_file(const QString& word);

} // namespace vardex::desktop
