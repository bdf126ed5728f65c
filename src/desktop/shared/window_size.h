#pragma once

namespace shiye::desktop {

// The window's size in logical pixels: the first show's, and the least the
// person or the page can make it. The stand-in the tray shows while the
// window's process starts takes the same.
inline constexpr int kWindowWidth = 760;
inline constexpr int kWindowHeight = 560;
inline constexpr int kMinWidth = 720;
inline constexpr int kMinHeight = 500;

}  // namespace shiye::desktop
