#pragma once

#include <QString>

namespace vardex::desktop {

// Text for the front end of an upgrade service error code ("#0203" ...);
// "Unknown error" for any code not listed, the empty one included.
QString install_error_text(const QString& code);

} // namespace vardex::desktop
