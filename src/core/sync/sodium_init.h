#pragma once

namespace shiye::sync {

// Initialises libsodium once per process (thread-safe); every use of it in
// this folder calls this first. Aborts if the library cannot start: without
// its random source nothing here can be done safely.
void ensure_sodium();

}  // namespace shiye::sync
