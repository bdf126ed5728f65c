#pragma once

#include <QIcon>

namespace shiye::desktop {

// What both processes of the app tell Qt about themselves once the
// application object exists: name, version, desktop file (the window's app
// id), the locale of the page, staying up without a window, the icon.
// False when the icon is missing from the resources.
bool apply_app_identity();

}  // namespace shiye::desktop
